package com.zorvane.testprobes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.Out;
import com.zorvane.probes.Params;

/** onEnter changes the parameters the method then sees. */
@MethodPattern("com.zorvane.testprogs.ProbeTargets:describe(String, int)")
public class OutParams {
    public static void onEnter(@Params @Out Object[] params) {
        params[0] = "changed-" + params[0];
        params[1] = Integer.valueOf(((Integer) params[1]).intValue() + 40);
    }
}
