package com.zorvane.probes.builtin;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.ThrownException;

/** The built-in probe MongoDB: a row of its event table per watched call. */
@MethodPattern({
        "com.mongodb.client.internal.MongoCollectionImpl:find*(*)",
        "com.mongodb.client.internal.MongoCollectionImpl:insert*(*)",
        "com.mongodb.client.internal.MongoCollectionImpl:update*(*)"})
public final class MongoDB {
    private static final String PROBE = "com.zorvane.probes.builtin.MongoDB";
    private static final int[] TABLE = {0};

    private MongoDB() {
    }

    public static int onEnter(@ClassRef Class<?> c, @MethodName String method,
                              @MethodParameterTypes String parameters) {
        return BuiltinEvents.open(TABLE, PROBE, "MongoDB", c, method, parameters, null);
    }

    public static void onExit(@OnEnterResult int row, @ThrownException Throwable thrown) {
        BuiltinEvents.close(TABLE, row, thrown);
    }
}
