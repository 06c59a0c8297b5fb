package com.zorvane.testprobes;

import com.zorvane.probes.ClassRef;
import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodPattern;

/** The run methods of the oversized classes that the fallback test builds: one line per entry. */
@MethodPattern("com.zorvane.testprogs.oversized.Probed*:run(*)")
public class Oversized {
    public static void onEnter(@ClassRef Class<?> type, @MethodName String method) {
        Say.line("oversized " + type.getSimpleName() + "." + method);
    }
}
