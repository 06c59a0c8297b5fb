package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe Threads: a row of its event table per watched call. */
@MethodPattern({
        "java.lang.Thread:start()",
        "java.util.concurrent.ThreadPoolExecutor:execute(java.lang.Runnable)"})
public final class Threads {
    private static final String PROBE = "com.zorvane.probes.builtin.Threads";
    private static final int[] TABLE = {0};

    private Threads() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "Threads", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
