package com.zorvane.testprobes;

import com.zorvane.probes.InstanceOf;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.This;

/** Only methods of Runnable instances, tested at run time where the class file cannot tell. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets*:run*()")
@InstanceOf("java.lang.Runnable")
public class RunnableProbe {
    public static void onEnter(@This Object self, @MethodName String name) {
        Say.line("runnable " + self.getClass().getSimpleName() + "." + name);
    }
}
