package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.Param;
import com.zorvane.probes.ThrownException;

/** The built-in probe Files: a row of its event table per watched call. */
@MethodPattern({
        "java.io.FileInputStream:<init>(*)",
        "java.io.FileOutputStream:<init>(*)",
        "java.io.RandomAccessFile:<init>(*)",
        "java.io.FileWriter:<init>(*)",
        "java.io.FileReader:<init>(*)"})
public final class Files {
    private static final String PROBE = "com.zorvane.probes.builtin.Files";
    private static final int[] TABLE = {0};

    private Files() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters, @Param(1) Object first) {
        return BuiltinEvents.open(TABLE, PROBE, "Files", c, method, parameters, first);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
