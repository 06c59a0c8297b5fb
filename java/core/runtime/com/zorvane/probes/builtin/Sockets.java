package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe Sockets: a row of its event table per watched call. */
@MethodPattern({
        "java.net.Socket:connect(java.net.SocketAddress, int)",
        "java.net.ServerSocket:accept()"})
public final class Sockets {
    private static final String PROBE = "com.zorvane.probes.builtin.Sockets";
    private static final int[] TABLE = {0};

    private Sockets() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "Sockets", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
