package zorbench.probes;

import com.zorvane.probes.MethodPattern;
import com.zorvane.probes.Params;
import com.zorvane.probes.ReturnValue;
import com.zorvane.probes.This;
import com.zorvane.probes.ThrownException;
import java.util.concurrent.atomic.AtomicLong;

/** The hot loop's probe: the calls the ASM agent injects, as probe callbacks. */
@MethodPattern("zorbench.HotLoop:work(int)")
public class HotProbe {
    static final AtomicLong entries = new AtomicLong();
    static final AtomicLong exits = new AtomicLong();

    public static void onEnter(@This Object self, @Params Object[] params) {
        entries.incrementAndGet();
    }

    public static void onExit(@This Object self, @Params Object[] params, @ReturnValue Object value,
                              @ThrownException Throwable thrown) {
        exits.incrementAndGet();
    }
}
