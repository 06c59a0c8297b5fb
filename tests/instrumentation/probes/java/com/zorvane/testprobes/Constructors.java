package com.zorvane.testprobes;

import com.zorvane.probes.MethodParameterTypes;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.ThrownException;

/** Constructors without This: the entry runs before super() or this(). */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:<init>(*)")
public class Constructors {
    public static void onEnter(@MethodParameterTypes String types) {
        Say.line("ctor enter " + types);
    }

    public static void onExit(@MethodParameterTypes String types, @ThrownException Throwable thrown) {
        Say.line("ctor exit " + types + " thrown=" + thrown);
    }
}
