package com.zorvane.testprobes;

import com.zorvane.probes.DiscardThrownException;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.ThrownException;

/** The method returns the callback's text instead of throwing. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:risky(*)")
@DiscardThrownException
public class Discard {
    public static String onUncaughtException(@ThrownException Throwable thrown) {
        return "recovered from " + thrown.getMessage();
    }
}
