package com.zorvane.testprobes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.Param;

/** Parameters passed as other types than declared. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:convert(*)")
public class Conversions {
    public static void onEnter(@Param(1) int s, @Param(1) long sAsLong, @Param(2) double f, @Param(3) int z,
                               @Param(4) CharSequence str, @Param(5) double l, @Param(6) String missing,
                               @Param(4) Object strAsObject, @Param(2) Object boxed) {
        Say.line("convert s=" + s + " sAsLong=" + sAsLong + " f=" + f + " z=" + z + " str=" + str + " l=" + l
                + " missing=" + missing + " strAsObject=" + strAsObject + " boxed=" + boxed);
    }
}
