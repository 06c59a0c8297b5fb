package com.zorvane.otherprobes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.Param;

/** A callback parameter annotation of another shape than the agent reads. */
@MethodPattern("a.B:c()")
public class OtherParamShape {
    public static void onEnter(@Param("one") Object p) {
    }
}
