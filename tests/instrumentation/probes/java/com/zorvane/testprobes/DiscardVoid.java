package com.zorvane.testprobes;

import com.zorvane.probes.DiscardThrownException;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.ThrownException;

/** A void exception callback that discards: the method returns its type's default. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:riskyInt(*)")
@DiscardThrownException
public class DiscardVoid {
    public static void onUncaughtException(@ThrownException Throwable thrown, @MethodName String name) {
        Say.line("discarded in " + name + ": " + thrown.getMessage());
    }
}
