package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe Sync: a row of its event table per watched call. */
@MethodPattern({
        "java.util.concurrent.locks.ReentrantLock:lock()",
        "java.util.concurrent.locks.ReentrantLock:lockInterruptibly()"})
public final class Sync {
    private static final String PROBE = "com.zorvane.probes.builtin.Sync";
    private static final int[] TABLE = {0};

    private Sync() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "Synchronization", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
