package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe JPA_EclipseLink: a row of its event table per watched call. */
@MethodPattern({
        "org.eclipse.persistence.internal.jpa.EntityManagerImpl:find(*)",
        "org.eclipse.persistence.internal.jpa.EntityManagerImpl:persist(*)",
        "org.eclipse.persistence.internal.jpa.EntityManagerImpl:merge(*)"})
public final class JPA_EclipseLink {
    private static final String PROBE = "com.zorvane.probes.builtin.JPA_EclipseLink";
    private static final int[] TABLE = {0};

    private JPA_EclipseLink() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "JPA (EclipseLink)", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
