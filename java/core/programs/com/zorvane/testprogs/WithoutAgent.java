package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;

/**
 * Loads the library as a plain JNI library, with no agent in the JVM, and
 * prints what the Callback natives do then: those that need the profiling
 * database refuse, the mode words still answer.
 */
public final class WithoutAgent {
    public static void main(String[] args) {
        System.load(args[0]);
        try {
            Callback.createMarker(10001, 1);
            System.out.println("createMarker returned");
        } catch (RuntimeException e) {
            System.out.println("createMarker threw " + e.getClass().getName() + ": " + e.getMessage());
        }
        System.out.println("capabilities=0x" + Long.toHexString(Callback.getCapabilities()));
        System.out.println("status=0x" + Long.toHexString(Callback.getStatus()));
    }
}
