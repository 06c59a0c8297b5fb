package com.zorvane.bench;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.concurrent.CountDownLatch;

/**
 * Workloads of the monitor and exception collectors; each prints
 * "key=value" facts, among them its own elapsed time.
 *
 *   exceptions [stop] [N]  N (one million) calls 20 frames deep, every second one
 *                       throwing an exception that the outermost frame
 *                       catches; with "stop" exception telemetry is stopped
 *                       first (Callback.stopExceptionProfiling)
 *   monitors            8 threads taking one lock 2,000 times each,
 *                       computing as long inside it (and yielding there) as
 *                       between the takes
 *   live N              N threads that each throw once and then wait: the
 *                       resident bytes they add, per thread
 */
public final class Collectors {
    private Collectors() {
    }

    static final class Thrown extends RuntimeException {
        Thrown() {
            super(null, null, false, false);
        }
    }

    static long sink;

    static int deep(int depth, boolean fail) {
        if (depth == 0) {
            if (fail) {
                throw new Thrown();
            }
            return 1;
        }
        return deep(depth - 1, fail) + 1;
    }

    static void exceptions(boolean stop, int measured) {
        if (stop) {
            com.zorvane.runtime.Callback.stopExceptionProfiling();
        }
        // Warm-up, then the measured million calls.
        for (int round = 0; round < 2; round++) {
            int calls = round == 0 ? 100_000 : measured;
            long start = System.nanoTime();
            long caught = 0;
            for (int i = 0; i < calls; i++) {
                try {
                    sink += deep(19, (i & 1) == 1);
                } catch (Thrown e) {
                    caught++;
                }
            }
            if (round == 1) {
                System.out.println("exceptions.caught=" + caught);
                System.out.println("ms=" + (System.nanoTime() - start) / 1_000_000);
            }
        }
    }

    static final Object LOCK = new Object();

    static void monitors() throws InterruptedException {
        Thread[] threads = new Thread[8];
        long start = System.nanoTime();
        for (int t = 0; t < threads.length; t++) {
            threads[t] = new Thread(() -> {
                long y = 0;
                for (int i = 0; i < 2_000; i++) {
                    synchronized (LOCK) {
                        long x = sink;
                        for (int k = 0; k < 10_000; k++) {
                            x = x * 31 + k;
                        }
                        sink = x;
                        Thread.yield();
                    }
                    for (int k = 0; k < 10_000; k++) {
                        y = y * 31 + k;
                    }
                }
                sink += y;
            }, "contender-" + t);
            threads[t].start();
        }
        for (Thread t : threads) {
            t.join();
        }
        System.out.println("ms=" + (System.nanoTime() - start) / 1_000_000);
        System.out.println("monitors.recorded=" + recordedMonitorEnters());
    }

    /** The periods that monitor profiling recorded, or -1 when it does not run. */
    static long recordedMonitorEnters() {
        try {
            if ((com.zorvane.runtime.Callback.getStatus() & 0x80) == 0) {
                return -1;
            }
            try (com.zorvane.runtime.TableStream stream = new com.zorvane.runtime.TableStream()) {
                stream.write(com.zorvane.runtime.TableStream.ALL_TABLES);
                long sum = 0;
                for (com.zorvane.runtime.TableRecord r
                        : stream.tables.table(com.zorvane.runtime.TableRecord.MONITOR).values()) {
                    sum += r.longField(5);
                }
                return sum;
            }
        } catch (LinkageError | IOException e) {
            return -1;
        }
    }

    static long residentBytes() throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmRSS:")) {
                return Long.parseLong(line.replaceAll("[^0-9]", "")) * 1024;
            }
        }
        return -1;
    }

    static void live(int n) throws Exception {
        // A first thread of the same kind: classes and code paths warm.
        liveThreads(16).countDown();
        System.gc();
        Thread.sleep(200);
        long before = residentBytes();
        CountDownLatch release = liveThreads(n);
        long after = residentBytes();
        release.countDown();
        System.out.println("live.threads=" + n);
        System.out.println("live.bytesPerThread=" + (after - before) / n);
    }

    static CountDownLatch liveThreads(int n) throws InterruptedException {
        CountDownLatch thrown = new CountDownLatch(n);
        CountDownLatch release = new CountDownLatch(1);
        for (int i = 0; i < n; i++) {
            Thread t = new Thread(() -> {
                try {
                    deep(5, true);
                } catch (Thrown e) {
                    thrown.countDown();
                }
                try {
                    release.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }, "live-" + i);
            t.setDaemon(true);
            t.start();
        }
        thrown.await();
        return release;
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "exceptions": {
                boolean stop = args.length > 1 && args[1].equals("stop");
                int n = args.length > (stop ? 2 : 1) ? Integer.parseInt(args[stop ? 2 : 1]) : 1_000_000;
                exceptions(stop, n);
                break;
            }
            case "monitors":
                monitors();
                break;
            case "live":
                live(Integer.parseInt(args[1]));
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
    }
}
