package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The monitor and exception collectors under load, read the way the user
 * interface reads them; prints "key=value" facts. Needs the agent with
 * exception telemetry and monitor profiling, and
 * --add-opens java.base/sun.nio.ch=ALL-UNNAMED for the table stream.
 *
 *   stream THREADS THROWS    the threads throw, catch and block while another
 *                            thread streams the tables in a loop; then the
 *                            exceptions counted in the stream
 *   clear THREADS THROWS     the same, and the loop also clears exception,
 *                            monitor and allocation data
 *   clearing                 the tables streamed, cleared and streamed again:
 *                            the stamps that announce the clearings, and
 *                            whether a record older than them came
 */
public final class CollectorStress {
    private CollectorStress() {
    }

    /** The exception of the stress threads: its class names their records. */
    public static final class StressException extends RuntimeException {
        StressException() {
            super(null, null, false, false);
        }
    }

    static final Object SHARED = new Object();
    static volatile long sink;

    /** Streams read so far: the workers keep pace with it, so that reads and throws interleave. */
    static final AtomicInteger READS = new AtomicInteger();
    static final int PACES = 8;

    static void work(int throwsPerThread) {
        for (int i = 0; i < throwsPerThread; i++) {
            if (i > 0 && i % Math.max(1, throwsPerThread / PACES) == 0) {
                int wanted = i / Math.max(1, throwsPerThread / PACES);
                while (READS.get() < wanted) {
                    MonitorScenes.sleep(1);
                }
            }
            try {
                throw new StressException();
            } catch (StressException e) {
                sink++;
            }
            synchronized (SHARED) {
                sink += i;
            }
        }
    }

    static void stress(int threadCount, int throwsPerThread, boolean clear) throws Exception {
        AtomicBoolean done = new AtomicBoolean();
        List<Thread> workers = new ArrayList<>();
        for (int t = 0; t < threadCount; t++) {
            workers.add(new Thread(() -> work(throwsPerThread), "stress-" + t));
        }
        try (TableStream stream = new TableStream()) {
            READS.set(0);
            int[] problems = new int[1];
            Thread streamer = new Thread(() -> {
                try {
                    while (!done.get()) {
                        TableStream.Batch b = stream.write(TableStream.ALL_TABLES);
                        problems[0] += b.problems.size();
                        READS.incrementAndGet();
                        if (clear) {
                            Callback.clearExceptions();
                            Callback.clearMonitorData();
                            Callback.clearAllocationData();
                        }
                    }
                } catch (Exception e) {
                    System.out.println("stress.streamError=" + e);
                }
            }, "stress-streamer");
            streamer.start();
            for (Thread w : workers) {
                w.start();
            }
            for (Thread w : workers) {
                w.join();
            }
            done.set(true);
            streamer.join();
            TableStream.Batch last = stream.write(TableStream.ALL_TABLES);
            problems[0] += last.problems.size();
            System.out.println("stress.reads=" + READS.get());
            System.out.println("stress.problems=" + problems[0]);
            System.out.println("stress.throws=" + (long) threadCount * throwsPerThread);
            System.out.println("stress.counted=" + counted(stream, StressException.class.getName()));
            System.out.println("stress.monitorRecords=" + stream.tables.table(TableRecord.MONITOR).size());
        }
    }

    /** The count of every exception record of that class in the tables as streamed. */
    static long counted(TableStream stream, String className) {
        long sum = 0;
        for (TableRecord r : stream.tables.table(TableRecord.EXCEPTION).values()) {
            if (className.equals(stream.tables.string(r.intField(3)))) {
                sum += r.longField(4);
            }
        }
        return sum;
    }

    static void clearing() throws Exception {
        try (TableStream stream = new TableStream()) {
            ExceptionScenes.throwAndCatch(2);
            MonitorScenes.twoBlocked(5);
            stream.write(TableStream.ALL_TABLES);
            int before = stream.tables.table(TableRecord.EXCEPTION).size();
            System.out.println("clearing.exceptionsBefore=" + before);
            System.out.println("clearing.monitorsBefore=" + stream.tables.table(TableRecord.MONITOR).size());
            Callback.clearMonitorData();
            Callback.clearAllocationData();
            Callback.clearExceptions();
            int newest = 0;
            for (int g : stream.generations) {
                newest = Math.max(newest, g);
            }
            TableStream.Batch after = stream.write(TableStream.ALL_TABLES);
            stream.tables.merge(after);
            for (int table : new int[] {TableRecord.MONITOR, TableRecord.ALLOC_INFO, TableRecord.EXCEPTION}) {
                TableRecord announce = null;
                for (TableRecord r : after.of(TableRecord.TABLE_GENERATION)) {
                    if (r.index == table) {
                        announce = r;
                    }
                }
                System.out.println("clearing.announced." + table + "="
                        + (announce == null ? "none" : (announce.stamp > newest ? "new" : "old")));
                int older = 0;
                for (TableRecord r : after.of(table)) {
                    if (announce == null || r.absStamp() < announce.stamp) {
                        older++;
                    }
                }
                System.out.println("clearing.older." + table + "=" + older);
                System.out.println("clearing.left." + table + "=" + stream.tables.table(table).size());
            }
        }
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "stream":
                stress(Integer.parseInt(args[1]), Integer.parseInt(args[2]), false);
                break;
            case "clear":
                stress(Integer.parseInt(args[1]), Integer.parseInt(args[2]), true);
                break;
            case "clearing":
                clearing();
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        System.out.println("done");
    }
}
