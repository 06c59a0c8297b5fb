package com.zorvane.testprogs;

import static com.zorvane.testprogs.RecordingStorm.actionMs;
import static com.zorvane.testprogs.RecordingStorm.count;
import static com.zorvane.testprogs.RecordingStorm.fault;
import static com.zorvane.testprogs.RecordingStorm.sleep;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.TableStream;
import java.io.File;
import java.io.IOException;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The switchers of {@link RecordingStorm}: each switches a recording mode,
 * reads its table stream, writes a snapshot or the like at random, with a
 * pause of a few milliseconds between two actions. The only class of the
 * storm that uses the agent's runtime, so that the storm can start before
 * the agent is attached.
 */
final class StormSwitchers {
    private StormSwitchers() {
    }

    static final long[] CPU_MODES = {4, 12, 4100};
    static final long[] ALLOCATION_MODES = {2, 0x2002, 0x4002};
    static final String TABLE_DESCRIPTION = "Storm rows\n2\nuptime_ns\n1\nvalue\n0\n";
    static final String[] ACTION_NAMES = {"cpu.start", "cpu.start", "cpu.stop", "allocation.start",
        "allocation.start", "allocation.stop", "monitors.start", "monitors.stop", "stack.start", "stack.stop",
        "exceptions", "tables", "tables", "tables", "snapshot.performance", "snapshot.memory", "clear",
        "generation", "eventTable", "telemetry"};

    /** Handed over by each switcher at its end: read once more and checked by run. */
    static final List<TableStream> streams = new ArrayList<>();
    static final CountDownLatch streamsChecked = new CountDownLatch(1);

    static void started(String kind, String refusal) {
        if (refusal == null) {
            count(kind + ".started");
        } else if (refusal.toLowerCase().contains("already started")) {
            count(kind + ".refused");
        } else {
            fault(kind + ": " + refusal);
        }
    }

    static void read(TableStream stream) throws IOException {
        TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
        for (String p : batch.problems) {
            fault("stream: " + p);
        }
        if (!batch.endMarker) {
            fault("stream: no end marker");
        }
        count("tables");
    }

    static void capture(File dir, int switcher, long n, long flags) {
        File file = new File(dir, "storm-" + switcher + "-" + n + (flags == 1 ? "-memory" : "-cpu") + ".snapshot");
        String error = Callback.captureSnapshot(file.getPath(), 0, flags);
        if (error != null) {
            fault("snapshot: " + error);
        } else if (!file.isFile()) {
            fault("snapshot: no file " + file);
        } else {
            count(flags == 1 ? "snapshots.memory" : "snapshots.performance");
        }
        file.delete();
    }

    static void act(Random random, TableStream stream, File dir, int switcher, long n) throws IOException {
        int action = random.nextInt(ACTION_NAMES.length);
        long start = System.nanoTime();
        try {
            act(action, random, stream, dir, switcher, n);
        } finally {
            actionMs.computeIfAbsent(ACTION_NAMES[action], k -> new AtomicLong())
                    .addAndGet((System.nanoTime() - start) / 1000000);
        }
        count("actions");
    }

    static void act(int action, Random random, TableStream stream, File dir, int switcher, long n)
            throws IOException {
        switch (action) {
            case 0:
            case 1:
                started("cpu", Callback.startCpuProfiling(CPU_MODES[random.nextInt(CPU_MODES.length)], null));
                break;
            case 2:
                Callback.stopCpuProfiling(false);
                break;
            case 3:
            case 4: {
                long mode = ALLOCATION_MODES[random.nextInt(ALLOCATION_MODES.length)];
                int each = random.nextBoolean() ? 1 : 10;
                started("allocation", Callback.startAllocationRecording(each, 4096, mode, null));
                break;
            }
            case 5:
                Callback.stopAllocationRecording();
                break;
            case 6:
                started("monitors", Callback.startMonitorProfiling());
                break;
            case 7:
                Callback.stopMonitorProfiling();
                break;
            case 8:
                Callback.startStackTelemetry();
                telemetry();
                break;
            case 9:
                Callback.stopStackTelemetry();
                break;
            case 10:
                if (random.nextBoolean()) {
                    Callback.startExceptionProfiling();
                } else {
                    Callback.stopExceptionProfiling();
                }
                break;
            case 11:
            case 12:
            case 13:
                read(stream);
                break;
            case 14:
                capture(dir, switcher, n, 0);
                break;
            case 15:
                if (random.nextInt(3) == 0) {
                    capture(dir, switcher, n, 1);
                }
                break;
            case 16:
                switch (random.nextInt(3)) {
                    case 0:
                        Callback.clearCpuData();
                        break;
                    case 1:
                        Callback.clearAllocationData();
                        break;
                    default:
                        Callback.clearMonitorData();
                        break;
                }
                break;
            case 17:
                Callback.advanceGeneration("storm " + switcher + "." + n);
                break;
            case 18:
                // A new top probe now and then: the registry grows while
                // CPU starts and stops walk it.
                if (Callback.createEventTable("storm.Probe" + switcher + "x" + n, TABLE_DESCRIPTION) > 0) {
                    count("eventTables");
                }
                break;
            default:
                telemetry();
                break;
        }
    }

    /** A telemetry point: with stack telemetry on, the states of all threads. */
    static void telemetry() {
        Callback.storeTelemetryRecord(new int[1], new int[12], new int[0], new int[0]);
        count("telemetry");
    }

    static Thread startSwitcher(int index, long seed, File dir, long endNs) {
        Thread t = new Thread(() -> {
            Random random = new Random(seed);
            try (TableStream stream = new TableStream()) {
                long n = 0;
                while (System.nanoTime() < endNs) {
                    try {
                        act(random, stream, dir, index, n++);
                    } catch (RuntimeException e) {
                        fault("switcher " + index + ": " + e);
                    }
                    sleep(1 + random.nextInt(4));
                }
                synchronized (streams) {
                    streams.add(stream);
                }
                // Read once more and checked once every mode is stopped;
                // closed on the way out.
                streamsChecked.await();
            } catch (Exception e) {
                fault("switcher " + index + ": " + e);
            }
        }, "storm-switcher-" + index);
        t.start();
        return t;
    }

    /** The switchers for that long; then every mode off and each stream checked. Returns the problems found. */
    static int run(double seconds, int switchers, File dir, long seed) throws IOException {
        Random random = new Random(seed);
        long endNs = System.nanoTime() + (long) (seconds * 1e9);
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < switchers; i++) {
            threads.add(startSwitcher(i, random.nextLong(), dir, endNs));
        }
        while (true) {
            int ended = 0;
            for (Thread t : threads) {
                ended += t.isAlive() ? 0 : 1;
            }
            synchronized (streams) {
                if (streams.size() + ended >= switchers) {
                    break;
                }
            }
            sleep(5);
        }
        Callback.stopCpuProfiling(false);
        Callback.stopAllocationRecording();
        Callback.stopMonitorProfiling();
        Callback.stopStackTelemetry();
        int problems = 0;
        for (TableStream stream : streams) {
            read(stream);
            for (String p : stream.tables.integrityProblems()) {
                fault("integrity: " + p);
                problems++;
            }
        }
        count("streams", streams.size());
        streamsChecked.countDown();
        for (Thread t : threads) {
            RecordingStorm.join(t);
        }
        return problems;
    }
}
