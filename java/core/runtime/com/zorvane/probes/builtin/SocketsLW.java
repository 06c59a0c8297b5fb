package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe SocketsLW: a row of its event table per watched call. */
@MethodPattern({
        "sun.nio.ch.NioSocketImpl:connect(*)",
        "sun.nio.ch.NioSocketImpl:accept(*)"})
public final class SocketsLW {
    private static final String PROBE = "com.zorvane.probes.builtin.SocketsLW";
    private static final int[] TABLE = {0};

    private SocketsLW() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "Sockets (light)", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
