package com.zorvane.testprogs;

import com.zorvane.runtime.CallTrees;
import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.util.ArrayList;
import java.util.List;

/**
 * Work whose numbers are known, run under the agent's tracing, call counting
 * and allocation recording, then read back from the agent's tables: calls
 * from one thread and from eight threads at once (two of them on one counter
 * stripe), a recursion, a method left by an exception, allocations of known
 * classes at known sites (kept reachable, so that the JIT cannot drop them).
 * Prints "key=value" facts.
 *
 *   tracing [start SETTINGS]   the tracing facts (start: CPU tracing is started
 *                              here with the settings text, '|' for new lines)
 *   counting [start]           call counts
 *   alloc [start EACH]         allocation counts per site and class
 *   objects [start]            object counts per site and class
 *   adaptive                   a short method called very often under tracing
 *                              started with a low exclusion threshold
 *   adaptiveClock wall|cpu     a short method called very often and a long one
 *                              called often, under adaptive tracing with its
 *                              default thresholds, every method timed by the
 *                              wall clock or by the thread's CPU time
 *   large                      a large method before, while and after tracing
 *   far                        a call at line 40000 under tracing
 */
public final class KnownCounts {
    static final int ONE_THREAD_CALLS = 1000;
    static final int WORKERS = 8;
    static final int RECURSIONS = 10;
    static final int DEPTH = 5;
    static final int THROWS = 100;
    // Allocations per allocating thread; nine allocator threads, so that two
    // of them share a counter stripe.
    static final int ITEMS = Integer.getInteger("known.items", 1000);
    static final int ALLOCATORS = 9;

    static volatile int sink;
    static final Object[] kept = new Object[100000];
    static int keptCount;

    private KnownCounts() {
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        boolean start = args.length > 1 && args[1].equals("start");
        int workerCalls = Integer.getInteger("known.workerCalls", 1000);
        switch (mode) {
            case "tracing": {
                if (start) {
                    report("start", Callback.startCpuProfiling(12, args.length > 2 ? args[2].replace('|', '\n') : null));
                }
                runCalls(workerCalls);
                try (TableStream stream = new TableStream()) {
                    stream.write(TableStream.ALL_TABLES);
                    streamFacts(stream);
                    tracingFacts(stream.tables, workerCalls);
                }
                break;
            }
            case "counting": {
                if (start) {
                    report("start", Callback.startCpuProfiling(4100, null));
                }
                runCalls(workerCalls);
                try (TableStream stream = new TableStream()) {
                    stream.write(TableStream.ALL_TABLES);
                    streamFacts(stream);
                    countingFacts(stream.tables);
                    // A clearing restarts the counts from zero.
                    Callback.clearCpuData();
                    for (int i = 0; i < 3; i++) {
                        Work.leaf(i);
                    }
                    stream.write(TableStream.ALL_TABLES);
                    print("calls.leaf.afterClear", callCount(stream.tables, "leaf"));
                }
                break;
            }
            case "alloc":
            case "objects": {
                Work.warmUp();
                if (start && mode.equals("alloc")) {
                    int each = Integer.parseInt(args[2]);
                    report("start", Callback.startAllocationRecording(each, 4096, 2, null));
                } else if (start) {
                    report("start", Callback.startAllocationRecording(0, 0, 0x4002, null));
                }
                runAllocations();
                try (TableStream stream = new TableStream()) {
                    stream.write(TableStream.ALL_TABLES);
                    streamFacts(stream);
                    if (mode.equals("alloc")) {
                        allocationFacts(stream.tables);
                    } else {
                        objectFacts(stream.tables);
                    }
                }
                break;
            }
            case "adaptive":
                adaptive();
                break;
            case "adaptiveClock":
                adaptiveClock(args[1]);
                break;
            case "large":
                large();
                break;
            case "far":
                far();
                break;
            default:
                throw new IllegalArgumentException(mode);
        }
    }

    // ---- the work ----

    static final class Work {
        private Work() {
        }

        static int leaf(int i) {
            sink += i / 3;
            return sink;
        }

        static int leaf2(int i) {
            sink += i / 5;
            return sink;
        }

        static void oneThread() {
            for (int i = 0; i < ONE_THREAD_CALLS; i++) {
                leaf(i);
            }
        }

        static void worker(int calls) {
            for (int i = 0; i < calls; i++) {
                leaf2(i);
            }
        }

        static int rec(int depth) {
            if (depth > 0) {
                return rec(depth - 1) + 1;
            }
            return leaf(depth);
        }

        static void thrower(int i) {
            if (i >= 0) {
                throw new IllegalStateException("known");
            }
            sink += i / 7;
        }

        static int catcher() {
            int caught = 0;
            for (int i = 0; i < THROWS; i++) {
                try {
                    thrower(i);
                } catch (IllegalStateException e) {
                    caught++;
                }
            }
            return caught;
        }

        static void allocItems() {
            for (int i = 0; i < ITEMS; i++) {
                keep(new Item(i));
            }
        }

        static void allocArrays() {
            for (int i = 0; i < 10; i++) {
                keep(new int[i + 1]);
                keep(new String[i + 2]);
                keep(new long[2][i + 1]);
            }
        }

        // Allocations of Item and its arrays made once, so that recording
        // sees no class loading.
        static void warmUp() {
            keep(new Item(-1));
            keep(new int[1]);
            keep(new String[1]);
            keep(new long[1][1]);
            keep(new Object[1]);
            One.make();
        }
    }

    static void keep(Object o) {
        synchronized (kept) {
            kept[keptCount++ % kept.length] = o;
        }
    }

    static final class Item {
        final int value;

        Item(int value) {
            this.value = value;
        }
    }

    static void runCalls(int workerCalls) throws InterruptedException {
        Work.oneThread();
        for (int i = 0; i < RECURSIONS; i++) {
            Work.rec(DEPTH);
        }
        print("caught", Work.catcher());
        // Eight threads at once; the last gets a thread id one stripe round
        // after the first (a thread made in between takes the id between).
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < WORKERS; i++) {
            if (i == WORKERS - 1) {
                new Thread("unused");
            }
            threads.add(new Thread(() -> Work.worker(workerCalls), "worker-" + i));
        }
        print("stripe.shared", (threads.get(0).getId() & 7) == (threads.get(WORKERS - 1).getId() & 7));
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
    }

    // Each on a thread that starts after the recording: JVMTI heap sampling
    // takes a new sampling interval with a thread's next sample only.
    static void runAllocations() throws InterruptedException {
        Thread sites = new Thread(() -> {
            Work.allocItems();
            Work.allocArrays();
        }, "sites");
        sites.start();
        sites.join();
        Thread each = new Thread(One::thirty, "each");
        each.start();
        each.join();
        List<Thread> threads = new ArrayList<>();
        for (int i = 0; i < ALLOCATORS; i++) {
            threads.add(new Thread(Work::allocItems, "allocator-" + i));
        }
        for (Thread t : threads) {
            t.start();
        }
        for (Thread t : threads) {
            t.join();
        }
    }

    // ---- facts from the tables ----

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    static void report(String key, String refusal) {
        print(key, refusal == null ? "ok" : refusal);
    }

    static void streamFacts(TableStream stream) {
        print("stream.problems", stream.tables.integrityProblems().size());
        for (String p : stream.tables.integrityProblems()) {
            print("problem", p);
        }
    }

    static final String CLASS = "com.zorvane.testprogs.KnownCounts$Work";

    static boolean isMethod(ProfileTables tables, int frame, String cls, String name) {
        TableRecord m = tables.methodOfFrame(frame);
        return m != null && cls.equals(tables.string(m.fields[2])) && name.equals(tables.string(m.fields[0]));
    }

    /**
     * Counts of the frames of name whose parent frame is of parentName (any
     * parent for null), in one thread tree.
     */
    static long countUnder(ProfileTables tables, CallTrees.Node node, String parentName, String name) {
        long n = 0;
        for (CallTrees.Node c : node.children) {
            if (isMethod(tables, c.frame, CLASS, name)
                    && (parentName == null || isMethod(tables, node.frame, CLASS, parentName))) {
                n += c.count;
            }
            n += countUnder(tables, c, parentName, name);
        }
        return n;
    }

    /** Frames whose own time is below the sum of their children's. */
    static int inclusiveViolations(CallTrees.Node node) {
        int bad = 0;
        long children = 0;
        for (CallTrees.Node c : node.children) {
            children += c.timeNs;
            bad += inclusiveViolations(c);
        }
        return node.frame != 0 && node.timeNs < children ? bad + 1 : bad;
    }

    static void tracingFacts(ProfileTables tables, int workerCalls) {
        CallTrees trees = new CallTrees(tables);
        CallTrees.ThreadTree main = trees.thread("main");
        print("main.leaf", main == null ? -1 : countUnder(tables, main.root, "oneThread", "leaf"));
        print("main.thrower", main == null ? -1 : countUnder(tables, main.root, "catcher", "thrower"));
        print("main.catcher", main == null ? -1 : countUnder(tables, main.root, null, "catcher"));
        // The recursion: one frame per depth, each entered RECURSIONS times.
        StringBuilder depths = new StringBuilder();
        if (main != null) {
            recursionCounts(tables, main.root, depths);
        }
        print("main.rec", depths);
        int violations = 0;
        StringBuilder workers = new StringBuilder();
        for (int i = 0; i < WORKERS; i++) {
            CallTrees.ThreadTree t = trees.thread("worker-" + i);
            workers.append(t == null ? -1 : countUnder(tables, t.root, "worker", "leaf2")).append(i + 1 < WORKERS ? "," : "");
            if (t != null) {
                violations += inclusiveViolations(t.root);
            }
        }
        print("workers.leaf2", workers);
        print("inclusive.violations", violations);
    }

    static void recursionCounts(ProfileTables tables, CallTrees.Node node, StringBuilder out) {
        for (CallTrees.Node c : node.children) {
            if (isMethod(tables, c.frame, CLASS, "rec")) {
                out.append(out.length() == 0 ? "" : ",").append(c.count);
            }
            recursionCounts(tables, c, out);
        }
    }

    static int methodId(ProfileTables tables, String cls, String name) {
        for (TableRecord m : tables.table(TableRecord.METHOD).values()) {
            if (cls.equals(tables.string(m.fields[2])) && name.equals(tables.string(m.fields[0]))) {
                return m.index;
            }
        }
        return -1;
    }

    static long callCount(ProfileTables tables, String name) {
        TableRecord r = tables.get(TableRecord.CALL_COUNT, methodId(tables, CLASS, name));
        return r == null ? 0 : r.longField(0);
    }

    static void countingFacts(ProfileTables tables) {
        for (String name : new String[] {"leaf", "leaf2", "rec", "thrower", "catcher", "oneThread"}) {
            print("calls." + name, callCount(tables, name));
        }
    }

    /** alloc_info counts of (the frames of method cls.name, class allocated there), all threads. */
    static long allocated(ProfileTables tables, String cls, String name, String allocatedClass) {
        return AllocationTables.recorded(tables, allocatedClass::equals,
                (thread, site) -> site > 0 && isMethod(tables, site, cls, name));
    }

    static void allocationFacts(ProfileTables tables) {
        String item = "com.zorvane.testprogs.KnownCounts$Item";
        print("alloc.items", allocated(tables, CLASS, "allocItems", item));
        print("alloc.int[]", allocated(tables, CLASS, "allocArrays", "int[]"));
        print("alloc.String[]", allocated(tables, CLASS, "allocArrays", "java.lang.String[]"));
        print("alloc.long[][]", allocated(tables, CLASS, "allocArrays", "long[][]"));
        StringBuilder each = new StringBuilder();
        for (int k = 0; k < 30; k++) {
            long n = allocated(tables, "com.zorvane.testprogs.One", "a" + k, item);
            if (n > 0) {
                each.append(each.length() == 0 ? "" : ",").append(k).append(n > 1 ? "x" + n : "");
            }
        }
        print("alloc.each", each);
    }

    /** alloc_object_count of the allocation points in cls.name of the class. */
    static long counted(ProfileTables tables, String name, String allocatedClass) {
        return AllocationTables.counted(tables, allocatedClass::equals,
                m -> name.equals(tables.string(m.fields[0])) && CLASS.equals(tables.string(m.fields[2])));
    }

    static void objectFacts(ProfileTables tables) {
        print("objects.items", counted(tables, "allocItems", "com.zorvane.testprogs.KnownCounts$Item"));
        print("objects.int[]", counted(tables, "allocArrays", "int[]"));
        print("objects.String[]", counted(tables, "allocArrays", "java.lang.String[]"));
        print("objects.long[][]", counted(tables, "allocArrays", "long[][]"));
    }

    // ---- adaptive tracing ----

    static int tinyCalls;

    static final class Tiny {
        private Tiny() {
        }

        // sub is called by every other call: tiny reaches the threshold
        // first, and its exclusion takes sub with it.
        static int tiny(int i) {
            tinyCalls++;
            return ((i & 1) == 0 ? sub(i) : 0) + i / 3;
        }

        static int sub(int i) {
            return i / 11;
        }
    }

    static void adaptive() throws Exception {
        report("start", Callback.startCpuProfiling(12, "adaptive=true\nadaptive_min_method_invocation_count=5000\n"
                + "adaptive_min_method_time_percent=0\nadaptive_max_average_method_time_ns=100000"));
        for (int i = 0; i < 60000; i++) {
            sink += Tiny.tiny(i);
        }
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            streamFacts(stream);
            ProfileTables tables = stream.tables;
            String cls = "com.zorvane.testprogs.KnownCounts$Tiny";
            long count = 0;
            long subCount = 0;
            for (TableRecord cpu : tables.table(TableRecord.CPU_PROFILING).values()) {
                TableRecord tf = tables.get(TableRecord.THREAD_FRAME, cpu.index);
                if (tf != null && isMethod(tables, tf.intField(1), cls, "tiny")) {
                    count += cpu.longField(1);
                }
                if (tf != null && isMethod(tables, tf.intField(1), cls, "sub")) {
                    subCount += cpu.longField(1);
                }
            }
            print("tiny.count", count);
            print("sub.count", subCount);
            print("tiny.flags", Long.toHexString(tables.get(TableRecord.METHOD, methodId(tables, cls, "tiny")).fields[5]));
            print("sub.flags", Long.toHexString(tables.get(TableRecord.METHOD, methodId(tables, cls, "sub")).fields[5]));
        }
        print("tiny.calls", tinyCalls);
    }

    static final class Clocked {
        private Clocked() {
        }

        // A division keeps it from being too trivial to rewrite.
        static int hot(int i) {
            return i / 3;
        }

        static long slow(int i) {
            long s = i;
            for (int k = 0; k < 2000; k++) {
                s += (s ^ k) % 7;
            }
            return s;
        }
    }

    /** The methods of Clocked that adaptive tracing excluded (sorted, comma separated). */
    static void adaptiveClock(String clock) throws Exception {
        // Every time the filter judged a method lies between these two readings.
        long started = System.nanoTime();
        report("start", Callback.startCpuProfiling(12, clock.equals("wall") ? "walltime=*" : "adaptive=true"));
        // Exactly as many calls as make the filter's last test (the default
        // 20000 calls, then every 32768th): while hot stays traced, its
        // count and time in the tables are what that test saw.
        for (int i = 0; i < 20000 + 8 * 32768; i++) {
            sink += Clocked.hot(i);
        }
        for (int i = 0; i < 21000; i++) {
            sink += (int) Clocked.slow(i);
        }
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            print("tracing.boundNs", System.nanoTime() - started);
            streamFacts(stream);
            ProfileTables tables = stream.tables;
            String cls = "com.zorvane.testprogs.KnownCounts$Clocked";
            for (String name : new String[] {"hot", "slow"}) {
                long count = 0;
                long ns = 0;
                for (TableRecord cpu : tables.table(TableRecord.CPU_PROFILING).values()) {
                    TableRecord tf = tables.get(TableRecord.THREAD_FRAME, cpu.index);
                    if (tf != null && isMethod(tables, tf.intField(1), cls, name)) {
                        ns += cpu.longField(0);
                        count += cpu.longField(1);
                    }
                }
                print(name + ".count", count);
                print(name + ".ns", ns);
            }
            java.util.TreeSet<String> excluded = new java.util.TreeSet<>();
            for (TableRecord m : tables.table(TableRecord.METHOD).values()) {
                if ("com.zorvane.testprogs.KnownCounts$Clocked".equals(tables.string(m.fields[2]))
                        && (m.fields[5] & 0x200) != 0) {
                    excluded.add(tables.string(m.fields[0]));
                }
            }
            print("clocked.excluded", String.join(",", excluded));
        }
    }

    /** The call-site lines of the frames of leaf below frames of cls.name. */
    static String leafLinesIn(ProfileTables tables, String cls, String name) {
        StringBuilder lines = new StringBuilder();
        for (TableRecord f : tables.table(TableRecord.FRAME).values()) {
            if (isMethod(tables, f.index, CLASS, "leaf") && isMethod(tables, f.intField(0), cls, name)) {
                lines.append(lines.length() == 0 ? "" : ",").append(tables.lineOfKey(f.fields[1]));
            }
        }
        return lines.toString();
    }

    // ---- a large method ----

    static void large() throws Exception {
        Big.big(1);
        report("start", Callback.startCpuProfiling(12, "adaptive=false"));
        Big.big(2);
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            streamFacts(stream);
            print("big.leafLines", leafLinesIn(stream.tables, "com.zorvane.testprogs.Big", "big"));
        }
        Callback.stopCpuProfiling(true);
        Big.big(3);
    }

    // ---- a call at line 40000 ----

    static void far() throws Exception {
        Far.far(0);  // loaded and linked before tracing: no class loading takes the line
        report("start", Callback.startCpuProfiling(12, "adaptive=false"));
        Far.far(1);
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            streamFacts(stream);
            print("far.leafLines", leafLinesIn(stream.tables, "com.zorvane.testprogs.Far", "far"));
        }
    }
}
