package zorbench.asm;

import java.util.concurrent.atomic.AtomicLongArray;

/** The counters of the counting agent (defined by the boot loader). */
public final class Counts {
    public static final int SLOTS = 1 << 20;
    public static final AtomicLongArray COUNTS = new AtomicLongArray(SLOTS);

    private Counts() {
    }
}
