package com.zorvane.testprobes;

import com.zorvane.probes.MethodName;
import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.MethodTimeMs;
import com.zorvane.probes.OnEnterResult;
import com.zorvane.probes.Param;
import com.zorvane.probes.ReturnValue;
import com.zorvane.probes.ThrownException;

/** onEnter with a result and onExit with every exit parameter kind. */
@MethodPattern({"com.zorvane.testprogs.ProbeTargets:add(int, int)", "com.zorvane.testprogs.ProbeTargets:fail(*)"})
public class ExitKinds {
    public static long onEnter(@Param(1) int a) {
        return 1000L + a;
    }

    public static void onExit(@Param(1) int a, @ReturnValue Object returned, @ThrownException Throwable thrown,
                              @OnEnterResult long entered, @MethodTimeMs long ms, @MethodName String name) {
        Say.line("exit " + name + " a=" + a + " returned=" + returned + " thrown=" + thrown + " entered=" + entered
                + " timeOk=" + (ms >= 0 && ms < 60000));
    }
}
