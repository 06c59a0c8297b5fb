package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe HBaseLW: a row of its event table per watched call. */
@MethodPattern({
        "org.apache.hadoop.hbase.client.HTable:getScanner(*)"})
public final class HBaseLW {
    private static final String PROBE = "com.zorvane.probes.builtin.HBaseLW";
    private static final int[] TABLE = {0};

    private HBaseLW() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "HBase (light)", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
