package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;

/**
 * Run under the agent (or without it): threads that allocate small, short
 * lived arrays as fast as they can while every allocation is recorded, then
 * an end of main while the JVM hands back the tags of many freed objects at
 * once (a large kept set let go just before). Prints "key=value" facts:
 * the allocations made, their rate, and the monotonic time at the end of
 * main ("main.end.ns", the clock of System.nanoTime).
 *
 *   HeavyRecording MODE THREADS MILLISECONDS KEPT
 *
 * MODE: the allocation mode in decimal or 0x hex (2 exact stacks, 0x2002
 * sampled stacks), or "none" to record nothing.
 */
public final class HeavyRecording {
    static volatile Object sink;

    private HeavyRecording() {
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        int threads = Integer.parseInt(args[1]);
        long ms = Long.parseLong(args[2]);
        int kept = Integer.parseInt(args[3]);
        if (!mode.equals("none")) {
            System.out.println("start=" + Callback.startAllocationRecording(1, 4096, Long.decode(mode), null));
        }
        long[] counts = new long[threads];
        Thread[] workers = new Thread[threads];
        long begin = System.nanoTime();
        long end = begin + ms * 1_000_000L;
        for (int i = 0; i < threads; i++) {
            final int n = i;
            workers[i] = new Thread(() -> {
                Object[] ring = new Object[1024];
                long c = 0;
                while (System.nanoTime() < end) {
                    for (int k = 0; k < 1000; k++) {
                        ring[(int) (c & 1023)] = new byte[16 + (k & 63)];
                        c++;
                    }
                }
                counts[n] = c;
                sink = ring;
            }, "allocator-" + i);
            workers[i].start();
        }
        long total = 0;
        for (int i = 0; i < threads; i++) {
            workers[i].join();
            total += counts[i];
        }
        long elapsed = System.nanoTime() - begin;
        Object[] keep = new Object[kept];
        for (int i = 0; i < kept; i++) {
            keep[i] = new int[2];
        }
        sink = keep;
        sink = null;
        keep = null;
        System.gc();
        System.out.println("allocations=" + total);
        System.out.println("allocations.per.second=" + (long) (total * 1e9 / elapsed));
        System.out.println("kept=" + kept);
        System.out.println("main.end.ns=" + System.nanoTime());
    }
}
