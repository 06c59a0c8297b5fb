package com.zorvane.otherprobes;

import com.zorvane.probes.MethodPattern;

/** A probe compiled against an annotation of another shape. */
@MethodPattern("a.B:c()")
public class OtherPatternShape {
    public static void onEnter() {
    }
}
