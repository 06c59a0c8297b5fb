package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * Sixteen threads call instrumented methods and allocate while the main
 * thread starts and stops CPU tracing, call counting, allocation recording
 * and object counting in turn, writing the tables in between. Prints facts:
 * the rounds done, the work done, the stream's problems, and the CPU
 * records that a write found after the CPU data of stopped tracing had been
 * cleared (there must be none: a stale event is never applied).
 *
 *   ModeStorm SECONDS
 */
public final class ModeStorm {
    static final int THREADS = 16;
    static final AtomicBoolean stop = new AtomicBoolean();
    static final AtomicLong work = new AtomicLong();
    static volatile Object last;

    private ModeStorm() {
    }

    static int step(int i) {
        int x = i / 3;
        if ((i & 15) == 0) {
            last = new int[(i & 7) + 1];
        }
        return x + deeper(i);
    }

    static int deeper(int i) {
        if ((i & 31) == 0) {
            last = new StringBuilder().append(i).toString();
        }
        return i % 7;
    }

    // A millisecond after every 1024 steps: the threads keep calling and
    // allocating without saturating the machine.
    static void pause() {
        try {
            Thread.sleep(1);
        } catch (InterruptedException e) {
            stop.set(true);
        }
    }

    public static void main(String[] args) throws Exception {
        double seconds = args.length > 0 ? Double.parseDouble(args[0]) : 5;
        List<Thread> threads = new ArrayList<>();
        for (int t = 0; t < THREADS; t++) {
            Thread thread = new Thread(() -> {
                int i = 0;
                long sum = 0;
                while (!stop.get()) {
                    sum += step(i++);
                    if ((i & 1023) == 0) {
                        work.addAndGet(1024);
                        pause();
                    }
                }
                last = sum;
            }, "storm-" + t);
            threads.add(thread);
            thread.start();
        }
        long end = System.nanoTime() + (long) (seconds * 1e9);
        int rounds = 0;
        int refusals = 0;
        int problems = 0;
        long staleCpu = 0;
        try (TableStream stream = new TableStream()) {
            while (System.nanoTime() < end || rounds == 0) {
                refusals += started(Callback.startCpuProfiling(12, "adaptive=false"));
                problems += write(stream);
                Callback.stopCpuProfiling(false);
                Callback.clearCpuData();
                problems += write(stream);
                staleCpu += cpuRecords(stream);

                refusals += started(Callback.startCpuProfiling(4100, null));
                problems += write(stream);
                Callback.stopCpuProfiling(false);
                problems += write(stream);

                refusals += started(Callback.startAllocationRecording(1, 4096, 2, null));
                problems += write(stream);
                Callback.stopAllocationRecording();
                problems += write(stream);

                refusals += started(Callback.startAllocationRecording(0, 0, 0x4002, null));
                problems += write(stream);
                Callback.stopAllocationRecording();
                problems += write(stream);
                rounds++;
            }
            problems += stream.tables.integrityProblems().size();
        }
        stop.set(true);
        for (Thread t : threads) {
            t.join();
        }
        System.out.println("rounds=" + rounds);
        System.out.println("refusals=" + refusals);
        System.out.println("work=" + (work.get() > 0));
        System.out.println("problems=" + problems);
        System.out.println("stale.cpu=" + staleCpu);
    }

    static int started(String refusal) {
        if (refusal != null) {
            System.out.println("refused: " + refusal);
            return 1;
        }
        return 0;
    }

    static int write(TableStream stream) throws Exception {
        TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
        for (String p : batch.problems) {
            System.out.println("problem: " + p);
        }
        return batch.problems.size() + (batch.endMarker ? 0 : 1);
    }

    /** CPU records left after a clearing while no CPU profiling runs. */
    static long cpuRecords(TableStream stream) {
        long n = 0;
        for (TableRecord r : stream.tables.table(TableRecord.CPU_PROFILING).values()) {
            n += r.longField(1) > 0 ? 1 : 0;
        }
        return n;
    }
}
