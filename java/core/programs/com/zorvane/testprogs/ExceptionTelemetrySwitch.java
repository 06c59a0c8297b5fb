package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;

/**
 * Stops and starts exception telemetry through the runtime's natives, as the
 * profiler's user interface does, printing a line between the steps (the
 * JVM's own trace of enabled events comes in between).
 */
public final class ExceptionTelemetrySwitch {
    public static void main(String[] args) {
        System.out.println("stopping");
        System.out.flush();
        Callback.stopExceptionProfiling();
        System.out.println("starting");
        System.out.flush();
        Callback.startExceptionProfiling();
        System.out.println("done");
        System.out.flush();
    }
}
