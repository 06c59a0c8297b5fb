package com.zorvane.bench;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.util.Arrays;

/**
 * What CPU tracing charges an empty method per call, timed by the thread's
 * CPU clock and by the wall clock (adaptive tracing off, so that it stays
 * traced), beside what the call takes untraced. An empty method is left
 * alone by the rewrite unless the agent runs with _instrument_all_methods.
 * Prints ns per call, medians of the rounds:
 *   untraced=    the loop's wall time per call, tracing not running
 *   cpu.charged= the method's time in the tables per call, CPU-time mode
 *   wall.charged=                                         wall-clock mode
 *   cpu.call=    the loop's wall time per call while traced, CPU-time mode
 *   wall.call=                                             wall-clock mode
 * With the argument "plain" (no agent) only untraced= is printed.
 */
public final class TracedEmpty {
    static final String CLASS = "com.zorvane.bench.TracedEmpty";

    private TracedEmpty() {
    }

    static void empty() {
    }

    static double loop(int n) {
        long start = System.nanoTime();
        for (int i = 0; i < n; i++) {
            empty();
        }
        return (System.nanoTime() - start) / (double) n;
    }

    static double untraced(int n, int rounds) {
        double[] t = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            t[r] = loop(n);
        }
        return median(t);
    }

    /** {charged ns per call, loop ns per call} of one traced run. */
    static double[] traced(int n, String settings) throws Exception {
        String refusal = Callback.startCpuProfiling(12, settings);
        if (refusal != null) {
            throw new IllegalStateException(refusal);
        }
        double call = loop(n);
        long time = 0;
        long count = 0;
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            ProfileTables tables = stream.tables;
            for (TableRecord cpu : tables.table(TableRecord.CPU_PROFILING).values()) {
                TableRecord tf = tables.get(TableRecord.THREAD_FRAME, cpu.index);
                TableRecord m = tf == null ? null : tables.methodOfFrame(tf.intField(1));
                if (m != null && CLASS.equals(tables.string(m.fields[2])) && "empty".equals(tables.string(m.fields[0]))) {
                    time += cpu.longField(0);
                    count += cpu.longField(1);
                }
            }
        }
        Callback.stopCpuProfiling(false);
        if (count != n) {
            throw new IllegalStateException("traced " + count + " of " + n + " calls");
        }
        return new double[] {time / (double) count, call};
    }

    static double median(double[] values) {
        double[] v = values.clone();
        Arrays.sort(v);
        return v.length % 2 == 1 ? v[v.length / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
    }

    public static void main(String[] args) throws Exception {
        boolean plain = args.length > 0 && args[0].equals("plain");
        int n = args.length > 1 ? Integer.parseInt(args[1]) : 1_000_000;
        int rounds = args.length > 2 ? Integer.parseInt(args[2]) : 5;
        loop(n);  // compiled before anything is timed
        double idle = untraced(n, rounds);
        if (plain) {
            System.out.printf("untraced=%.1f%n", idle);
            return;
        }
        double[] cpuCharged = new double[rounds];
        double[] wallCharged = new double[rounds];
        double[] cpuCall = new double[rounds];
        double[] wallCall = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            double[] cpu = traced(n, "adaptive=false");
            double[] wall = traced(n, "adaptive=false\nwalltime=*");
            cpuCharged[r] = cpu[0];
            cpuCall[r] = cpu[1];
            wallCharged[r] = wall[0];
            wallCall[r] = wall[1];
        }
        System.out.printf("untraced=%.1f cpu.charged=%.1f wall.charged=%.1f cpu.call=%.1f wall.call=%.1f%n", idle,
                median(cpuCharged), median(wallCharged), median(cpuCall), median(wallCall));
    }
}
