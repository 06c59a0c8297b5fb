package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.InstanceOf;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.Param;
import com.zorvane.probes.ThrownException;

/** The built-in probe Databases: a row of its event table per watched call. */
@MethodPattern({
        "*:execute(java.lang.String)",
        "*:executeQuery(*)",
        "*:executeUpdate(*)",
        "*:executeBatch()"})
@InstanceOf("java.sql.Statement")
public final class Databases {
    private static final String PROBE = "com.zorvane.probes.builtin.Databases";
    private static final int[] TABLE = {0};

    private Databases() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters, @Param(1) Object first) {
        return BuiltinEvents.open(TABLE, PROBE, "Databases", c, method, parameters, first);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
