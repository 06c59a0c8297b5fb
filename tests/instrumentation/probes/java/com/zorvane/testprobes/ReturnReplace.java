package com.zorvane.testprobes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.ReturnValue;

/** A value-returning onReturn: the method returns what it returns. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:twice(int)")
public class ReturnReplace {
    public static int onReturn(@ReturnValue int value) {
        Say.line("twice returned " + value);
        return value + 1000;
    }
}
