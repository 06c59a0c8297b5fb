package com.zorvane.bench;

import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.CyclicBarrier;
import jdk.jfr.Recording;

/**
 * Event rows beside Flight Recorder custom events: THREADS threads write ROWS
 * events each from a stack DEPTH frames deep; every event carries two texts
 * and is opened and closed (a row: create, two string columns, close; a JFR
 * event: begin, three fields, commit with its stack trace). Prints the mean
 * thread CPU time per event of the writing threads.
 *
 * Usage: EventRows zor|zor-noframe|jfr|none [rows per thread] [threads] [depth]
 * (zor-noframe: a table without a "frame" column, so no stack is taken)
 */
public final class EventRows {
    static final String[] PATHS = new String[1000];
    static final String[] OPS = {"read", "write", "open", "close", "stat"};

    static {
        for (int i = 0; i < PATHS.length; i++) {
            PATHS[i] = "/data/bench/file-" + i + ".bin";
        }
    }

    interface Writer {
        void write(int i);
    }

    @jdk.jfr.Name("zorvane.bench.Row")
    @jdk.jfr.StackTrace(true)
    static final class RowEvent extends jdk.jfr.Event {
        String path;
        String op;
        long size;
    }

    /** The agent's rows; only touched in the zor mode, where Callback exists. */
    static final class Rows {
        static int table;

        static void create(boolean frames) {
            table = com.zorvane.runtime.Callback.createEventTable("com.zorvane.bench.EventRows",
                    "Bench rows\n" + (frames ? 5 : 4) + "\nuptime_ns\n1\npath\n2\nop\n2\nuptime_ns.end\n1\n"
                            + (frames ? "frame\n0\n" : ""));
            if (table < 32) {
                throw new IllegalStateException("createEventTable: " + table);
            }
        }

        static void write(int i) {
            int t = table;
            int row = com.zorvane.runtime.Callback.createEventTableRow(t);
            com.zorvane.runtime.Callback.setEventTableStringColumn(t, row, 1, PATHS[i % PATHS.length]);
            com.zorvane.runtime.Callback.setEventTableStringColumn(t, row, 2, OPS[i % OPS.length]);
            com.zorvane.runtime.Callback.closeEventTableRow(t, row, false, null);
        }
    }

    static long sink;

    static void jfrWrite(int i) {
        RowEvent e = new RowEvent();
        e.begin();
        e.path = PATHS[i % PATHS.length];
        e.op = OPS[i % OPS.length];
        e.size = i;
        e.commit();
    }

    static void noneWrite(int i) {
        sink += PATHS[i % PATHS.length].length() + OPS[i % OPS.length].length();
    }

    static long deep(int depth, Writer w, int rows) {
        if (depth > 1) {
            return deep(depth - 1, w, rows) + 1;
        }
        ThreadMXBean mx = ManagementFactory.getThreadMXBean();
        long start = mx.getCurrentThreadCpuTime();
        for (int i = 0; i < rows; i++) {
            w.write(i);
        }
        return mx.getCurrentThreadCpuTime() - start;
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        final int rows = args.length > 1 ? Integer.parseInt(args[1]) : 500_000;
        int threads = args.length > 2 ? Integer.parseInt(args[2]) : 8;
        final int depth = args.length > 3 ? Integer.parseInt(args[3]) : 20;
        final Writer w;
        Recording recording = null;
        if (mode.startsWith("zor")) {
            Rows.create(!mode.equals("zor-noframe"));
            w = Rows::write;
        } else if (mode.equals("jfr")) {
            recording = new Recording();
            recording.enable(RowEvent.class).withStackTrace();
            recording.start();
            w = EventRows::jfrWrite;
        } else {
            w = EventRows::noneWrite;
        }
        // A warm-up round in one thread, then the measured one.
        deep(depth, w, rows / 10);
        final long[] cpu = new long[threads];
        final CyclicBarrier barrier = new CyclicBarrier(threads);
        Thread[] all = new Thread[threads];
        long wall = System.nanoTime();
        for (int t = 0; t < threads; t++) {
            final int index = t;
            all[t] = new Thread(() -> {
                try {
                    barrier.await();
                } catch (Exception e) {
                    throw new RuntimeException(e);
                }
                cpu[index] = deep(depth, w, rows);
            }, "writer-" + t);
            all[t].start();
        }
        for (Thread t : all) {
            t.join();
        }
        wall = System.nanoTime() - wall;
        if (recording != null) {
            recording.stop();
            recording.close();
        }
        long total = 0;
        for (long c : cpu) {
            total += c;
        }
        System.out.printf("mode=%s events=%d thread_cpu_ns_per_event=%.1f wall_ms=%d%n", mode,
                (long) rows * threads, (double) total / ((long) rows * threads), wall / 1_000_000);
    }
}
