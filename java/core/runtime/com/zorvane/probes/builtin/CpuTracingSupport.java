package com.zorvane.probes.builtin;

import com.zorvane.probes.MethodPattern;
import com.zorvane.runtime.Callback;

/**
 * CPU tracing where the JVM gives no exception events: every non-trivial
 * method tells the tracing that an exception leaves it, so that the traced
 * stack is rebuilt from the next event on.
 */
@MethodPattern("*:*(*)")
public final class CpuTracingSupport {
    private CpuTracingSupport() {
    }

    public static void onUncaughtException() {
        try {
            Callback.onUncaughtException();
        } catch (Throwable t) {
            // the method throws what it threw
        }
    }
}
