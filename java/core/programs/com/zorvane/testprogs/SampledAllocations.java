package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.lang.management.ManagementFactory;
import java.util.Map;

/**
 * Allocation recording with sampled stacks, read back from the tables: a
 * thread named "sampled" waits in site() until an object it makes is charged
 * to a sample of its stack there, then makes SMALL small Blocks and LARGE
 * Block arrays of at least the size limit (4096 bytes), and nothing else.
 * Prints "key=value" facts about the alloc_info rows of the thread:
 *
 *   small.count / small.size      the rows of Block
 *   large.count / large.size      the rows of Block[]
 *   jvm.small / jvm.large         the bytes the JVM counted for the thread in each loop
 *   small.offsite / large.offsite the rows of those classes whose frame is not
 *                                 a class frame right below the frame of a sample
 *                                 in site() (its "<<own>>" line or a callee's)
 *   elsewhere                     rows of those classes on other threads
 *   marker.site / marker.before / marker.offsite
 *                                 the Marker rows below a sample in site(),
 *                                 below "<Stack trace could not be retrieved>"
 *                                 (no sample yet) or a sample of the thread
 *                                 before site(), and anywhere else
 *
 * Argument: recordEach (the size limit is 4096).
 */
public final class SampledAllocations {
    static final String CLASS = "com.zorvane.testprogs.SampledAllocations";
    static final String BLOCK = CLASS + "$Block";
    static final String MARKER = CLASS + "$Marker";
    static final int SMALL = 3000;
    static final int LARGE = 10;

    static final Object[] kept = new Object[SMALL + LARGE];
    static volatile Object marker;
    static long jvmSmall;
    static long jvmLarge;

    static final com.sun.management.ThreadMXBean THREADS =
            (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();

    static final class Block {
        long a;
        long b;
        long c;
        long d;
    }

    static final class Marker {
    }

    private SampledAllocations() {
    }

    /** Whether the frame or one of its callers is the method of that name and class. */
    static boolean below(ProfileTables tables, int frame, String name, String cls) {
        for (int f = frame, depth = 0; f > 0 && depth < 10000; f = AllocationTables.parentOf(tables, f), depth++) {
            TableRecord m = tables.methodOfFrame(f);
            if (m != null && name.equals(tables.string(m.fields[0])) && cls.equals(tables.string(m.fields[2]))) {
                return true;
            }
        }
        return false;
    }

    static boolean inSite(ProfileTables tables, int frame) {
        return below(tables, frame, "site", CLASS);
    }

    /** Whether the frame is "<Stack trace could not be retrieved>" right below the root. */
    static boolean noStack(ProfileTables tables, int frame) {
        TableRecord m = tables.methodOfFrame(frame);
        return m != null && "<Stack trace could not be retrieved>".equals(tables.string(m.fields[0]))
                && AllocationTables.parentOf(tables, frame) == 0;
    }

    /** The "<<init>>" class name of an alloc_info row's frame, or null. */
    static String classOf(ProfileTables tables, int frame) {
        TableRecord m = tables.methodOfFrame(frame);
        return m == null || !"<<init>>".equals(tables.string(m.fields[0])) ? null : tables.string(m.fields[2]);
    }

    static String threadOf(ProfileTables tables, Map<Integer, TableRecord> threads, int index) {
        TableRecord thread = threads.get(index);
        return thread == null ? null : tables.string(thread.fields[0]);
    }

    static ProfileTables read() throws Exception {
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            return stream.tables;
        }
    }

    /** Whether a Marker of this thread is charged to a sample of its stack in site(). */
    static boolean markerInSite() throws Exception {
        ProfileTables tables = read();
        Map<Integer, TableRecord> threads = tables.threadsByIndex();
        for (TableRecord info : tables.table(TableRecord.ALLOC_INFO).values()) {
            TableRecord tf = tables.get(TableRecord.THREAD_FRAME, info.index);
            if (tf != null && MARKER.equals(classOf(tables, tf.intField(1)))
                    && "sampled".equals(threadOf(tables, threads, tf.intField(0)))
                    && inSite(tables, AllocationTables.parentOf(tables, tf.intField(1)))) {
                return true;
            }
        }
        return false;
    }

    static void site(int recordEach) throws Exception {
        // Until the sampler has seen this thread here, objects are charged to
        // "<Stack trace could not be retrieved>"; recordEach Markers in a row
        // hold one recorded Marker. A sampler that never charges this thread
        // shows as no Marker in site() after a minute of rounds.
        for (int round = 0; round < 12000; round++) {
            for (int i = 0; i < recordEach; i++) {
                marker = new Marker();
            }
            if (markerInSite()) {
                break;
            }
            Thread.sleep(5);
        }
        long b0 = THREADS.getCurrentThreadAllocatedBytes();
        for (int i = 0; i < SMALL; i++) {
            kept[i] = new Block();
        }
        long b1 = THREADS.getCurrentThreadAllocatedBytes();
        for (int i = 0; i < LARGE; i++) {
            kept[SMALL + i] = new Block[1024];
        }
        long b2 = THREADS.getCurrentThreadAllocatedBytes();
        jvmSmall = b1 - b0;
        jvmLarge = b2 - b1;
    }

    public static void main(String[] args) throws Exception {
        int recordEach = Integer.parseInt(args[0]);
        // Load the classes first: the class objects made meanwhile count as
        // allocations of the thread that loads them.
        new Block();
        new Marker();
        Block[] warm = new Block[1];
        String refusal = Callback.startAllocationRecording(recordEach, 4096, 0x2002, null);
        print("start", refusal == null ? "ok" : refusal);
        Thread sampled = new Thread(() -> {
            try {
                site(recordEach);
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        }, "sampled");
        sampled.start();
        sampled.join();
        print("jvm.small", jvmSmall);
        print("jvm.large", jvmLarge);

        ProfileTables tables = read();
        print("stream.problems", tables.integrityProblems().size());
        Map<Integer, TableRecord> threads = tables.threadsByIndex();
        long[] small = new long[3];
        long[] large = new long[3];
        long[] markers = new long[3];
        long elsewhere = 0;
        for (TableRecord info : tables.table(TableRecord.ALLOC_INFO).values()) {
            TableRecord tf = tables.get(TableRecord.THREAD_FRAME, info.index);
            if (tf == null) {
                continue;
            }
            int frame = tf.intField(1);
            String cls = classOf(tables, frame);
            long[] into = BLOCK.equals(cls) ? small : (BLOCK + "[]").equals(cls) ? large
                    : MARKER.equals(cls) ? markers : null;
            if (into == null) {
                continue;
            }
            if (!"sampled".equals(threadOf(tables, threads, tf.intField(0)))) {
                if (into != markers) {
                    elsewhere += info.longField(0);
                }
                continue;
            }
            int parent = AllocationTables.parentOf(tables, frame);
            if (into == markers) {
                // A sample taken before the thread came to site() holds
                // its first Markers (below Thread.run).
                int slot = inSite(tables, parent) ? 0
                        : noStack(tables, parent) || below(tables, parent, "run", "java.lang.Thread") ? 1 : 2;
                markers[slot] += info.longField(0);
            } else if (inSite(tables, parent)) {
                into[0] += info.longField(0);
                into[1] += info.longField(1);
            } else {
                into[2] += info.longField(0);
                System.out.println("offsite: " + cls + " below " + tables.frameText(parent));
            }
        }
        print("small.count", small[0]);
        print("small.size", small[1]);
        print("small.offsite", small[2]);
        print("large.count", large[0]);
        print("large.size", large[1]);
        print("large.offsite", large[2]);
        print("elsewhere", elsewhere);
        print("marker.site", markers[0]);
        print("marker.before", markers[1]);
        print("marker.offsite", markers[2]);
        if (warm.length != 1) {
            throw new IllegalStateException();
        }
    }

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }
}
