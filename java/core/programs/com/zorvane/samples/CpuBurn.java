package com.zorvane.samples;

import com.zorvane.runtime.CallTrees;
import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;

/**
 * CPU-bound work with a known shape: "burner" threads run outer(), which
 * spends four fifths of its time in hotA and one fifth in hotB (the two have
 * one body); beside them a thread that sleeps (in Object.wait) and one that
 * is parked.
 *
 * Modes (first argument):
 *   burn SECONDS [BURNERS]     burn, then exit
 *   work CALLS BURNERS [PARKED DEPTH]
 *                              each burner makes CALLS calls of outer(), beside PARKED
 *                              threads parked DEPTH frames deep; prints "elapsed.ms="
 *   check SECONDS              burn, then read the agent's tables and print what they hold
 *   churn SECONDS THREADS      short threads (at least THREADS) come and go while another thread reads
 *                              the tables (for SECONDS and at least 6 times)
 */
public final class CpuBurn {
    static final long N = 20000;
    static volatile boolean stop;
    static volatile long sink;
    static volatile StackTraceElement[] seenInHotA;
    static volatile StackTraceElement[] seenInHotB;

    private CpuBurn() {
    }

    static long hotA(long n) {
        if (seenInHotA == null) {
            seenInHotA = new Throwable().getStackTrace();
        }
        long x = 0;
        for (long i = 0; i < n; i++) {
            x = x * 31 + (i ^ (x >>> 7));
        }
        return x;
    }

    static long hotB(long n) {
        if (seenInHotB == null) {
            seenInHotB = new Throwable().getStackTrace();
        }
        long x = 0;
        for (long i = 0; i < n; i++) {
            x = x * 31 + (i ^ (x >>> 7));
        }
        return x;
    }

    static long outer(long n) {
        long a = hotA(4 * n);
        long b = hotB(n);
        return a ^ b;
    }

    public static void main(String[] args) throws Exception {
        String mode = args.length > 0 ? args[0] : "burn";
        switch (mode) {
            case "burn":
                burn(args.length > 1 ? Double.parseDouble(args[1]) : 2, args.length > 2 ? Integer.parseInt(args[2]) : 1);
                break;
            case "work":
                parkDeep(args.length > 3 ? Integer.parseInt(args[3]) : 0, args.length > 4 ? Integer.parseInt(args[4]) : 0);
                work(Long.parseLong(args[1]), Integer.parseInt(args[2]));
                break;
            case "check":
                check(args.length > 1 ? Double.parseDouble(args[1]) : 2);
                break;
            case "churn":
                churn(Double.parseDouble(args[1]), Integer.parseInt(args[2]));
                break;
            default:
                throw new IllegalArgumentException("unknown mode " + mode);
        }
    }

    static Thread burner(String name, CountDownLatch done, long calls) {
        Thread t = new Thread(() -> {
            long s = 0;
            for (long c = 0; c != calls && !stop; c++) {
                s += outer(N);
            }
            sink += s;
            done.countDown();
            LockSupport.park();
        }, name);
        t.setDaemon(true);
        return t;
    }

    // Sleeps in Object.wait, which no default wall-time pattern names.
    static Thread sleeper() {
        Object bed = new Object();
        Thread t = new Thread(() -> {
            synchronized (bed) {
                while (true) {
                    try {
                        bed.wait(100);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }
        }, "sleeper");
        t.setDaemon(true);
        return t;
    }

    static Thread parked() {
        Thread t = new Thread(() -> {
            while (true) {
                LockSupport.park();
            }
        }, "parked");
        t.setDaemon(true);
        return t;
    }

    static void down(int depth, CountDownLatch ready) {
        if (depth > 0) {
            down(depth - 1, ready);
            return;
        }
        ready.countDown();
        while (true) {
            LockSupport.park();
        }
    }

    /** Starts threads parked depth frames deep and returns once all are parked. */
    public static void parkDeep(int threads, int depth) throws InterruptedException {
        CountDownLatch ready = new CountDownLatch(threads);
        for (int i = 0; i < threads; i++) {
            Thread t = new Thread(() -> down(depth, ready), "deep-" + i);
            t.setDaemon(true);
            t.start();
        }
        ready.await();
    }

    static void burn(double seconds, int burners) throws InterruptedException {
        CountDownLatch done = new CountDownLatch(burners);
        for (int i = 0; i < burners; i++) {
            burner("burner-" + i, done, -1).start();
        }
        sleeper().start();
        parked().start();
        Thread.sleep((long) (seconds * 1000));
        stop = true;
        done.await();
    }

    static void work(long calls, int burners) throws InterruptedException {
        // Warm-up: compiled code first, so that the runs measure the same code.
        CountDownLatch warm = new CountDownLatch(1);
        burner("warm-up", warm, 2000).start();
        warm.await();
        CountDownLatch done = new CountDownLatch(burners);
        long start = System.nanoTime();
        for (int i = 0; i < burners; i++) {
            burner("burner-" + i, done, calls).start();
        }
        done.await();
        System.out.println("elapsed.ms=" + (System.nanoTime() - start) / 1e6);
        printShare();
    }

    /** Under the agent: hotA's share of the burners' hotA and hotB time, from the tables. */
    static void printShare() {
        try {
            if ((Callback.getStatus() & 0x4) == 0) {
                return;
            }
        } catch (LinkageError e) {
            return;  // no agent
        }
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            CallTrees trees = new CallTrees(stream.tables);
            long a = 0;
            long b = 0;
            for (CallTrees.ThreadTree t : trees.threads()) {
                if (!t.name.startsWith("burner-")) {
                    continue;
                }
                for (int f : t.frames()) {
                    String text = stream.tables.frameText(f);
                    if (text.contains("CpuBurn.hotA(long)")) {
                        a += t.node(f).timeNs;
                    } else if (text.contains("CpuBurn.hotB(long)")) {
                        b += t.node(f).timeNs;
                    }
                }
            }
            System.out.println("share.hotA=" + (a + b == 0 ? 0 : (double) a / (a + b)));
        } catch (Exception e) {
            System.out.println("share.error=" + e);
        }
    }

    /** Burns, then prints "key=value" facts about the tables for the tests to judge. */
    static void check(double seconds) throws Exception {
        ThreadMXBean bean = ManagementFactory.getThreadMXBean();
        CountDownLatch done = new CountDownLatch(1);
        Thread burner = burner("burner", done, -1);
        Thread sleeper = sleeper();
        Thread parked = parked();
        long windowStart = System.nanoTime();
        burner.start();
        sleeper.start();
        parked.start();
        try (TableStream stream = new TableStream()) {
            // Stack telemetry: the parked thread stays in one frame without CPU.
            int[] values = new int[12];
            long end = System.nanoTime() + (long) (seconds * 1e9);
            // The burner burns at least 0.8 of the seconds on its processor,
            // however long a loaded machine takes to give it that time: the
            // samples that carry its time are as many as on a quiet machine.
            long burnNs = (long) (seconds * 0.8e9);
            Callback.storeTelemetryRecord(new int[1], values, new int[0], new int[0]);
            while (System.nanoTime() < end || bean.getThreadCpuTime(burner.getId()) < burnNs) {
                Thread.sleep(100);
                Callback.storeTelemetryRecord(new int[1], values, new int[0], new int[0]);
            }
            int[] frozen = Callback.getFrozenThreadsImpl(300);
            stop = true;
            done.await();
            long burnerCpu = bean.getThreadCpuTime(burner.getId());
            long window = System.nanoTime() - windowStart;
            TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
            // Read after the tables: no sample in them can have seen more.
            long sleeperCpu = bean.getThreadCpuTime(sleeper.getId());
            long written = System.nanoTime() - windowStart;
            print("stream.endMarker", batch.endMarker);
            print("stream.problems", batch.problems.size());
            print("stream.pending", stream.pendingBytes());
            for (String p : batch.problems) {
                print("problem", p);
            }
            ProfileTables tables = stream.tables;
            List<String> problems = tables.integrityProblems();
            print("integrity.problems", problems.size());
            for (String p : problems) {
                print("problem", p);
            }
            CallTrees trees = new CallTrees(tables);
            print("burner.cpuNs", burnerCpu);
            print("window.ns", window);
            print("written.ns", written);
            describeBurner(tables, trees);
            CallTrees.ThreadTree sleeping = trees.thread("sleeper");
            print("sleeper.ns", sleeping == null ? 0 : sleeping.totalNs());
            print("sleeper.cpuNs", sleeperCpu);
            print("threadSleep.wallTimed", isWallTimed(tables, "java.lang.Thread", "sleep"));
            print("objectWait.wallTimed", isWallTimed(tables, "java.lang.Object", "wait"));
            print("sampler.records", trees.thread("ZORAgent-CpuSampler") == null ? 0 : 1);
            long counts = 0;
            for (TableRecord r : tables.table(TableRecord.CPU_PROFILING).values()) {
                counts += r.longField(1);
            }
            print("counts", counts);
            print("frozen.parked", contains(frozen, serialOf(tables, "parked")));
            print("frozen.burner", contains(frozen, serialOf(tables, "burner")));
            print("frozen.length", frozen.length);
            try {
                Callback.storeTelemetryRecord(new int[1], new int[5], new int[0], new int[0]);
                print("telemetry.bad", "accepted");
            } catch (RuntimeException e) {
                print("telemetry.bad", e.getMessage());
            }
            // Stopped: the same generations give the same records twice.
            Callback.stopCpuProfiling(false);
            int[] since = stream.generations.clone();
            stream.write(TableStream.ALL_TABLES);
            TableStream.Batch first = stream.write(TableStream.ALL_TABLES, since);
            TableStream.Batch second = stream.write(TableStream.ALL_TABLES, since);
            print("repeat.same", keysOf(second).containsAll(keysOf(first)) && !first.records.isEmpty());
            print("repeat.cpuSame", sameCpu(first, second));
            // A clearing is announced, and no older CPU record comes after it.
            Callback.clearCpuData();
            TableStream.Batch cleared = stream.write(TableStream.ALL_TABLES);
            int clearStamp = 0;
            for (TableRecord r : cleared.of(TableRecord.TABLE_GENERATION)) {
                if (r.index == TableRecord.CPU_PROFILING) {
                    clearStamp = r.stamp;
                }
            }
            print("clear.stamp", clearStamp);
            int older = 0;
            for (TableRecord r : stream.tables.table(TableRecord.CPU_PROFILING).values()) {
                if (r.absStamp() < clearStamp) {
                    older++;
                }
            }
            print("clear.older", older);
            print("clear.cpuRecords", stream.tables.table(TableRecord.CPU_PROFILING).size());
            TableStream.Batch nothing = stream.write(0);
            print("empty.endMarker", nothing.endMarker);
            print("empty.bytes", nothing.bytes);
            System.out.println("== hottest call paths ==");
            System.out.print(trees.hottestPathsText(3));
        }
    }

    static void describeBurner(ProfileTables tables, CallTrees trees) {
        CallTrees.ThreadTree t = trees.thread("burner");
        if (t == null) {
            print("path", "no burner tree");
            return;
        }
        // Thread.run -> lambda class run() -> lambda -> outer -> hotA / hotB
        String[] expected = {"java.lang.Thread.run()", "run()", "lambda$", "outer(long)"};
        CallTrees.Node node = t.root;
        List<String> path = new ArrayList<>();
        for (int depth = 0; depth < 4; depth++) {
            if (node.children.isEmpty()) {
                break;
            }
            node = node.children.get(0);
            path.add(trees.frameText(node));
        }
        print("path", String.join(" -> ", path));
        boolean ok = path.size() == 4;
        for (int i = 0; ok && i < 4; i++) {
            ok = path.get(i).contains(expected[i]);
        }
        ok = ok && path.get(1).contains("CpuBurn$$Lambda$") && path.get(1).contains(".0x");
        print("path.ok", ok);
        if (!ok) {
            return;
        }
        CallTrees.Node outer = node;
        CallTrees.Node a = null;
        CallTrees.Node b = null;
        for (CallTrees.Node c : outer.children) {
            String text = trees.frameText(c);
            if (text.contains(".hotA(long)")) {
                a = c;
            } else if (text.contains(".hotB(long)")) {
                b = c;
            }
        }
        print("outer.ns", outer.timeNs);
        print("hotA.ns", a == null ? 0 : a.timeNs);
        print("hotB.ns", b == null ? 0 : b.timeNs);
        TableRecord m = tables.methodOfFrame(outer.frame);
        print("outer.returnType", tables.string(m.fields[3]));
        print("outer.source", tables.string(m.fields[4]));
        print("outer.line", lineOf(tables, outer.frame));
        print("outer.expectedLine", callerLine(seenInHotA, "outer"));
        print("hotA.line", a == null ? -1 : lineOf(tables, a.frame));
        print("hotA.expectedLine", callerLine(seenInHotA, "hotA"));
        print("hotB.line", b == null ? -1 : lineOf(tables, b.frame));
        print("hotB.expectedLine", callerLine(seenInHotB, "hotB"));
        CallTrees.Node lambdaClass = t.root.children.get(0).children.get(0);
        print("lambdaClass.line", lineOf(tables, lambdaClass.frame));
        print("lambdaClass.expectedLine", callerLine(seenInHotA, "lambda$"));
        // Below hotA only the lines it ran, apart from the stack it takes once
        // for the expected lines (a sample may catch it there).
        boolean own = a != null && !a.children.isEmpty() && trees.frameText(a.children.get(0)).startsWith("<<own>> line ");
        for (CallTrees.Node c : a == null ? new ArrayList<CallTrees.Node>() : a.children) {
            String text = trees.frameText(c);
            own &= text.startsWith("<<own>> line ") || text.startsWith("java.lang.Throwable.");
        }
        print("hotA.ownLeaves", own);
        if (!own && a != null) {
            List<String> children = new ArrayList<>();
            for (CallTrees.Node c : a.children) {
                children.add(trees.frameText(c) + " " + c.timeNs);
            }
            print("hotA.children", String.join(" | ", children));
        }
    }

    /** The line of the frame that called the named method (the JVM's own view). */
    static int callerLine(StackTraceElement[] trace, String calledMethodPrefix) {
        for (int i = 0; trace != null && i + 1 < trace.length; i++) {
            if (trace[i].getMethodName().startsWith(calledMethodPrefix)) {
                return trace[i + 1].getLineNumber();
            }
        }
        return -1;
    }

    static int lineOf(ProfileTables tables, int frame) {
        return tables.lineOfKey(tables.get(TableRecord.FRAME, frame).fields[1]);
    }

    /** The wall-clock flag of the named method (of its first overload in the tables). */
    static boolean isWallTimed(ProfileTables tables, String cls, String name) {
        for (TableRecord m : tables.table(TableRecord.METHOD).values()) {
            if (name.equals(tables.string(m.fields[0])) && cls.equals(tables.string(m.fields[2]))) {
                return (m.fields[5] & 0x4) != 0;
            }
        }
        return false;
    }

    static int serialOf(ProfileTables tables, String name) {
        for (TableRecord r : tables.table(TableRecord.THREAD).values()) {
            if (name.equals(tables.string(r.fields[0]))) {
                return r.intField(3);
            }
        }
        return -1;
    }

    static boolean contains(int[] frozen, int serial) {
        for (int i = 0; i + 3 < frozen.length; i += 4) {
            if (frozen[i] == serial) {
                return true;
            }
        }
        return false;
    }

    static Set<String> keysOf(TableStream.Batch batch) {
        Set<String> keys = new HashSet<>();
        for (TableRecord r : batch.records) {
            keys.add(r.table + ":" + r.index);
        }
        return keys;
    }

    static boolean sameCpu(TableStream.Batch a, TableStream.Batch b) {
        List<TableRecord> x = a.of(TableRecord.CPU_PROFILING);
        List<TableRecord> y = b.of(TableRecord.CPU_PROFILING);
        if (x.size() != y.size() || x.isEmpty()) {
            return false;
        }
        for (int i = 0; i < x.size(); i++) {
            if (x.get(i).index != y.get(i).index || x.get(i).longField(0) != y.get(i).longField(0)) {
                return false;
            }
        }
        return true;
    }

    /** Threads come and go while another thread reads the tables again and again. */
    static void churn(double seconds, int threads) throws Exception {
        CountDownLatch done = new CountDownLatch(1);
        Thread burner = burner("burner", done, -1);
        burner.start();
        long end = System.nanoTime() + (long) (seconds * 1e9);
        Thread reader = new Thread(() -> {
            try (TableStream stream = new TableStream()) {
                int reads = 0;
                int problems = 0;
                // At least 6 reads, however slow a loaded machine makes them.
                while (System.nanoTime() < end || reads < 6) {
                    TableStream.Batch batch = stream.write(TableStream.ALL_TABLES);
                    problems += batch.problems.size() + (batch.endMarker ? 0 : 1);
                    reads++;
                }
                List<String> integrity = stream.tables.integrityProblems();
                for (String p : integrity) {
                    print("problem", p);
                }
                print("churn.reads", reads);
                print("churn.streamProblems", problems);
                print("churn.integrityProblems", integrity.size());
            } catch (Exception e) {
                print("churn.error", e);
            }
        }, "reader");
        reader.start();
        int started = 0;
        // Threads come and go as long as the reader reads (and at least the
        // number asked for).
        while (started < threads || reader.isAlive()) {
            List<Thread> wave = new ArrayList<>();
            for (int i = 0; i < 50 && (started < threads || reader.isAlive()); i++, started++) {
                Thread t = new Thread(() -> sink += outer(200), "short-" + started);
                t.start();
                wave.add(t);
            }
            for (Thread t : wave) {
                t.join();
            }
        }
        reader.join();
        stop = true;
        done.await();
        print("churn.threads", started);
    }

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }
}
