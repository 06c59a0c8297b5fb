package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe JPA_OpenJPA: a row of its event table per watched call. */
@MethodPattern({
        "org.apache.openjpa.persistence.EntityManagerImpl:find(*)",
        "org.apache.openjpa.persistence.EntityManagerImpl:persist(*)",
        "org.apache.openjpa.persistence.EntityManagerImpl:merge(*)"})
public final class JPA_OpenJPA {
    private static final String PROBE = "com.zorvane.probes.builtin.JPA_OpenJPA";
    private static final int[] TABLE = {0};

    private JPA_OpenJPA() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "JPA (OpenJPA)", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
