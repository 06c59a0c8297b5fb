package zorbench.probes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.Param;
import com.zorvane.probes.ReturnValue;
import com.zorvane.probes.This;
import com.zorvane.probes.ThrownException;
import java.util.concurrent.atomic.AtomicLong;

/** The hot loop's probe without a parameter array: its values need no boxing. */
@MethodPattern("zorbench.HotLoop:work(int)")
public class HotProbeLight {
    static final AtomicLong entries = new AtomicLong();
    static final AtomicLong exits = new AtomicLong();

    public static void onEnter(@This Object self, @Param(1) int x) {
        entries.incrementAndGet();
    }

    public static void onExit(@This Object self, @ReturnValue int value, @ThrownException Throwable thrown) {
        exits.incrementAndGet();
    }
}
