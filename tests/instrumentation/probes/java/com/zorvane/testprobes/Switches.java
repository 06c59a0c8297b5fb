package com.zorvane.testprobes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.Param;
import com.zorvane.probes.ReturnValue;

/** Return sites of a method with a tableswitch. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:pick(int)")
public class Switches {
    public static void onReturn(@Param(1) int k, @ReturnValue String value) {
        Say.line("pick " + k + " -> " + value);
    }
}
