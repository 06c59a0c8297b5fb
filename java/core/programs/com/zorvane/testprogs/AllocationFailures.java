package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.TableStream;
import java.io.File;
import java.net.InetAddress;
import java.net.InetSocketAddress;
import java.nio.ByteBuffer;
import java.nio.channels.ServerSocketChannel;
import java.nio.channels.SocketChannel;
import java.util.ArrayList;
import java.util.List;

/**
 * Allocation failures inside the Callback natives that catch them at their
 * boundary, made by the library that the test preloads (its path is the
 * first argument): armed with n, the n-th C++ allocation of the calling
 * thread fails. Each native is called twice, the second time to count its
 * allocations, then with a failure at allocations spread over that count;
 * prints "key=value"
 * facts: what the call gave, and that the agent works on afterwards.
 *
 *   LIBRARY description        getEventTableDescription (and
 *                              setMinimumRecordedLastingEventTime)
 *   LIBRARY tables             writeTables (with the add-opens of sun.nio.ch)
 *   LIBRARY snapshot DIR       captureSnapshot, memory snapshots into DIR
 */
public final class AllocationFailures {
    private AllocationFailures() {
    }

    /** Arms the calling thread: its n-th allocation from now on fails (0: count only). */
    static native void failAt(long n, int kind);

    /** Disarms: the allocations made since the arming, or -1 when the failure was made. */
    static native long disarm();

    interface Call {
        Object run() throws Exception;
    }

    static final int OOME = 0;
    static final int OTHER = 1;

    /** The call with its n-th allocation failing: "made|outcome" (made: the failure happened). */
    static String failing(long n, int kind, Call call) {
        String outcome;
        failAt(n, kind);
        try {
            outcome = "returned " + call.run();
        } catch (Throwable e) {
            outcome = e.getClass().getName() + ": " + e.getMessage();
        }
        boolean made = disarm() < 0;
        return (made ? "made" : "not made") + "|" + outcome;
    }

    /**
     * The allocations of one call that fails nowhere, counted in a second
     * call: the first also makes what the agent keeps for later calls.
     */
    static long allocationsOf(Call call) throws Exception {
        call.run();
        failAt(0, OOME);
        long n;
        try {
            call.run();
        } finally {
            n = disarm();
        }
        return n;
    }

    /** Whether a thread can start and end: its registration takes the agent's lock. */
    static boolean lockFree() throws InterruptedException {
        Thread t = new Thread(() -> {
        }, "lock-check");
        t.start();
        t.join(60000);
        return !t.isAlive();
    }

    /** The allocation numbers to fail at: each of the first FIRST, then spread up to n, n itself last. */
    static List<Long> spread(long n) {
        List<Long> points = new ArrayList<>();
        for (long k = 1; k <= n && k <= FIRST; k++) {
            points.add(k);
        }
        for (long k = FIRST + 1; k < n; k = Math.max(k + 1, k * 3 / 2)) {
            points.add(k);
        }
        if (n > FIRST) {
            points.add(n);
        }
        return points;
    }

    static final long FIRST = 60;

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    /**
     * Prints the call's allocation count, then "prefix.at.K=made|outcome" for
     * a failure at each point K (with what "after" says of it), the same for
     * another failure at the first allocation, and whether the lock is free.
     */
    static void sweep(String prefix, long n, Call call, Call after) throws Exception {
        print(prefix + ".allocations", n);
        for (long k : spread(n)) {
            print(prefix + ".at." + k, failing(k, OOME, call) + after.run());
        }
        print(prefix + ".other", failing(1, OTHER, call) + after.run());
        print(prefix + ".lock.free", lockFree());
    }

    public static void main(String[] args) throws Exception {
        System.load(args[0]);
        String what = args[1];
        if (what.equals("description")) {
            String description = "Failing descriptions\n2\nuptime_ns\n1\nname of the thing\n2\n";
            int id = Callback.createEventTable("com.zorvane.testprogs.AllocationFailures", description);
            print("description.table", id);
            Call call = () -> Callback.getEventTableDescription(id);
            sweep("description", allocationsOf(call), call, () -> "");
            print("description.after", description.equals(Callback.getEventTableDescription(id)));
            // The other native whose allocation failures are only reported.
            Call lasting = () -> {
                Callback.setMinimumRecordedLastingEventTime(id, 5);
                return null;
            };
            long n = allocationsOf(lasting);
            print("lasting.allocations", n);
            for (long k : spread(n)) {
                print("lasting.at." + k, failing(k, OOME, lasting));
            }
        } else if (what.equals("tables")) {
            try (ServerSocketChannel server = ServerSocketChannel.open()) {
                server.bind(new InetSocketAddress(InetAddress.getLoopbackAddress(), 0));
                SocketChannel peer = SocketChannel.open(server.getLocalAddress());
                SocketChannel end = server.accept();
                Thread drain = new Thread(() -> {
                    ByteBuffer buffer = ByteBuffer.allocate(1 << 16);
                    try {
                        while (peer.read(buffer) >= 0) {
                            buffer.clear();
                        }
                    } catch (Exception e) {
                        // closed at the end
                    }
                }, "drain");
                drain.setDaemon(true);
                drain.start();
                int fd = TableNatives.fdOf(end);
                Call call = () -> {
                    Callback.writeTables(fd, TableStream.ALL_TABLES, null);
                    return null;
                };
                sweep("tables", allocationsOf(call), call, () -> "");
                end.close();
                peer.close();
            }
            try (TableStream stream = new TableStream()) {
                TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
                print("tables.after.endMarker", batch.endMarker);
                print("tables.after.problems", batch.problems.size() + stream.tables.integrityProblems().size());
            }
        } else if (what.equals("snapshot")) {
            File dir = new File(args[2]);
            // A thread that keeps running: the capture suspends it and must resume it.
            long[] beats = new long[1];
            Thread worker = new Thread(() -> {
                while (true) {
                    synchronized (beats) {
                        beats[0]++;
                    }
                    Thread.yield();
                }
            }, "worker");
            worker.setDaemon(true);
            worker.start();
            long[] number = new long[1];
            Call call = () -> {
                number[0]++;
                return Callback.captureSnapshot(new File(dir, "s" + number[0] + ".snap").getPath(), 0, 1);
            };
            Call file = () -> {
                String name = "s" + number[0] + ".snap";
                return new File(dir, name).exists() ? "|file " + name : "|no file";
            };
            sweep("snapshot", allocationsOf(call), call, file);
            String[] left = dir.list();
            print("snapshot.files", left == null ? -1 : left.length);
            long seen;
            synchronized (beats) {
                seen = beats[0];
            }
            long waited = 0;
            while (waited < 60000) {
                synchronized (beats) {
                    if (beats[0] != seen) {
                        break;
                    }
                }
                Thread.sleep(10);
                waited += 10;
            }
            synchronized (beats) {
                print("snapshot.worker.runs", beats[0] != seen);
            }
            print("snapshot.after", Callback.captureSnapshot(new File(dir, "after.snap").getPath(), 0, 1));
        }
    }
}
