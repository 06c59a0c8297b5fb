package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe HBase: a row of its event table per watched call. */
@MethodPattern({
        "org.apache.hadoop.hbase.client.HTable:get(*)",
        "org.apache.hadoop.hbase.client.HTable:put(*)",
        "org.apache.hadoop.hbase.client.HTable:delete(*)"})
public final class HBase {
    private static final String PROBE = "com.zorvane.probes.builtin.HBase";
    private static final int[] TABLE = {0};

    private HBase() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "HBase", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
