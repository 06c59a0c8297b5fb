package com.zorvane.bench;

import com.zorvane.runtime.Callback;
import com.zorvane.testprogs.JniTestLib;

/**
 * The cost of one traced call: a small method called in a loop with the
 * agent idle and then under CPU tracing (adaptive tracing off, so that it
 * stays traced), beside the yardstick of two JNI calls that each read the
 * thread's CPU clock. Prints ns per call: "idle=", "traced=", "jni2=", and
 * "extra=" (traced - idle) and "ratio=" (extra / jni2).
 */
public final class TracedCall {
    static int sink;

    private TracedCall() {
    }

    static int work(int i) {
        sink += i / 3;
        return sink;
    }

    static double loop(int n) {
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) {
            work(i);
        }
        return (System.nanoTime() - start) / (double) n;
    }

    static double yardstick(int n) {
        long start = System.nanoTime();
        long s = 0;
        for (int i = 0; i < n; i++) {
            s += JniTestLib.threadCpuClock();
            s += JniTestLib.threadCpuClock();
        }
        sink += (int) s;
        return (System.nanoTime() - start) / (double) n;
    }

    static double best(java.util.function.IntToDoubleFunction f, int n, int rounds) {
        double best = Double.MAX_VALUE;
        for (int r = 0; r < rounds; r++) {
            best = Math.min(best, f.applyAsDouble(n));
        }
        return best;
    }

    public static void main(String[] args) {
        int n = args.length > 0 ? Integer.parseInt(args[0]) : 5_000_000;
        int rounds = args.length > 1 ? Integer.parseInt(args[1]) : 5;
        double idle = best(TracedCall::loop, n, rounds);
        String refusal = Callback.startCpuProfiling(12, "adaptive=false");
        if (refusal != null) {
            throw new IllegalStateException(refusal);
        }
        double traced = best(TracedCall::loop, n, rounds);
        Callback.stopCpuProfiling(false);
        double jni2 = best(TracedCall::yardstick, n, rounds);
        System.out.printf("idle=%.1f traced=%.1f jni2=%.1f extra=%.1f ratio=%.2f%n", idle, traced, jni2,
                traced - idle, (traced - idle) / jni2);
    }
}
