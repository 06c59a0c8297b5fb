package com.zorvane.tests.classfile.probes;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.DiscardThrownException;
import com.zorvane.probes.InstanceOf;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.MethodSignature;
import com.zorvane.probes.MethodTimeMs;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.Out;
import com.zorvane.probes.Param;
import com.zorvane.probes.Params;
import com.zorvane.probes.RetransformIfInstanceOf;
import com.zorvane.probes.ReturnValue;
import com.zorvane.probes.This;
import com.zorvane.probes.ThrownException;
import java.lang.annotation.ElementType;

/** A probe class as a user writes one, read by the class-file tests. */
@Marker(nested = @Nested(value = "n", numbers = {3}), kind = ElementType.METHOD, type = String[].class,
        names = {"a", "b"}, number = 7, letter = 'x', ratio = 0.5)
@MethodPattern({"java.util.List:add(*)", "com.example.*:run()"})
@InstanceOf("java.util.List")
@RetransformIfInstanceOf({"java.util.Collection", "java.lang.Iterable"})
@DiscardThrownException
@Visible
public class ExampleProbe {
    public static int onEnter(@This Object self, @Param(2) @Out Object[] second, @MethodName String name,
                              long plain, @This @ReturnValue Object both, @Out @Param(3) int third) {
        return 0;
    }

    public static void onExit(@ThrownException Throwable t, @OnEnterResult int r, @MethodTimeMs long ms,
                              @Params Object[] all, @MethodSignature String sig,
                              @MethodParameterTypes String[] types, @ClassRef Class<?> c) {
    }

    public static void onVisible(@Visible int a, String b) {
    }

    public static void plain(int a, String[] b) {
    }

    @Visible
    public void visibleMethod() {
    }

    @Marker(nested = @Nested("m"), kind = ElementType.TYPE, type = int.class, names = {}, number = 1,
            letter = 'y', ratio = 1.5)
    public void invisibleMethod() {
    }
}
