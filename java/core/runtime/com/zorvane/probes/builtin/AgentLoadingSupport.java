package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.Param;
import com.zorvane.probes.ThrownException;

/** The built-in probe AgentLoadingSupport: a row of its event table per watched call. */
@MethodPattern({
        "sun.instrument.InstrumentationImpl:loadClassAndCallPremain(*)",
        "sun.instrument.InstrumentationImpl:loadClassAndCallAgentmain(*)"})
public final class AgentLoadingSupport {
    private static final String PROBE = "com.zorvane.probes.builtin.AgentLoadingSupport";
    private static final int[] TABLE = {0};

    private AgentLoadingSupport() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters, @Param(1) Object first) {
        return BuiltinEvents.open(TABLE, PROBE, "Java agents", c, method, parameters, first);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
