package zorbench.asmagent;

import java.util.concurrent.atomic.AtomicLong;

/** The calls the ASM agent injects: the same work as the benchmark's probe callbacks. */
public final class Calls {
    private Calls() {
    }

    static final AtomicLong entries = new AtomicLong();
    static final AtomicLong exits = new AtomicLong();
    static final long START = System.nanoTime();

    public static long uptimeMs() {
        return (System.nanoTime() - START) / 1000000;
    }

    public static void onEnter(Object self, Object[] params) {
        entries.incrementAndGet();
    }

    public static void onExit(Object self, Object[] params, Object value, Throwable thrown, long ms) {
        exits.incrementAndGet();
    }

    public static void onExit(Object self, Object[] params, Object value, Throwable thrown) {
        exits.incrementAndGet();
    }
}
