package com.zorvane.testprobes;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.MethodSignature;
import com.zorvane.probes.Param;
import com.zorvane.probes.Params;
import com.zorvane.probes.This;

/** onEnter with every parameter kind it takes. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:greet(*)")
public class EnterKinds {
    public static void onEnter(@This Object self, @Param(1) String who, @Param(2) long times, @Params Object[] all,
                               @MethodName String name, @MethodSignature String signature,
                               @MethodParameterTypes String types, @ClassRef Class<?> c) {
        Say.line("enter " + name + " this=" + self.getClass().getSimpleName() + " who=" + who
                + " times=" + times + " all=" + Say.text(all) + " sig=" + signature + " types=" + types + " class="
                + c.getName());
    }
}
