package com.zorvane.testprobes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.This;
import com.zorvane.probes.ThrownException;

/** Constructors with This: the entry runs after super() or this(). */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:<init>(int)")
public class ConstructorsThis {
    public static void onEnter(@This Object self) {
        Say.line("ctor this " + self.getClass().getSimpleName());
    }

    public static void onUncaughtException(@This Object self, @ThrownException Throwable thrown) {
        Say.line("ctor this threw " + thrown.getMessage());
    }
}
