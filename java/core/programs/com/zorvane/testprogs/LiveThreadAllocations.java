package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.lang.management.ManagementFactory;
import java.util.Map;
import java.util.concurrent.CountDownLatch;

/**
 * Allocations of threads that run when the allocation recording starts: the
 * main thread and a thread started (and allocating) before the start, then a
 * thread started after it, each making a known number of objects at a site
 * of its own. Prints "key=value" facts: the objects of each thread as the
 * tables hold them, what the agent's allocation counter and its total of
 * created bytes gained over the main thread's objects and over the life of
 * the thread started last ("native.*", "created.*"), and what the JVM itself
 * counted meanwhile ("jvm.main" and "jvm.after" the bytes of those threads,
 * "jvm.all" the bytes of all threads while the main thread allocated).
 *
 *   exact EACH | sampled EACH | counting   the mode started here
 *   launched                              the options started the recording
 */
public final class LiveThreadAllocations {
    static final int OBJECTS = Integer.getInteger("live.objects", 5000);
    static final String CLASS = "com.zorvane.testprogs.LiveThreadAllocations";
    static final String ITEM = CLASS + "$Item";

    static final Object[] kept = new Object[4 * OBJECTS + 16];
    static int keptCount;

    /** The JVM's own count of the bytes each thread allocated. */
    static final com.sun.management.ThreadMXBean THREADS =
            (com.sun.management.ThreadMXBean) ManagementFactory.getThreadMXBean();

    static long bytesOfAllThreads() {
        long n = 0;
        for (long b : THREADS.getThreadAllocatedBytes(THREADS.getAllThreadIds())) {
            n += Math.max(0, b);
        }
        return n;
    }

    /** The bytes that the thread started last allocated in its run, by the JVM's count. */
    static volatile long afterBytes;

    private LiveThreadAllocations() {
    }

    static final class Item {
        final int value;

        Item(int value) {
            this.value = value;
        }
    }

    static void keep(Object o) {
        synchronized (kept) {
            kept[keptCount++ % kept.length] = o;
        }
    }

    static void allocMain(int n) {
        for (int i = 0; i < n; i++) {
            keep(new Item(i));
        }
    }

    static void allocPre(int n) {
        for (int i = 0; i < n; i++) {
            keep(new Item(i));
        }
    }

    static void allocAfter(int n) {
        for (int i = 0; i < n; i++) {
            keep(new Item(i));
        }
    }

    public static void main(String[] args) throws Exception {
        String mode = args[0];
        allocMain(1);
        CountDownLatch running = new CountDownLatch(1);
        CountDownLatch go = new CountDownLatch(1);
        Thread pre = new Thread(() -> {
            allocPre(1);
            running.countDown();
            try {
                go.await();
            } catch (InterruptedException e) {
                throw new IllegalStateException(e);
            }
            allocPre(OBJECTS);
        }, "pre");
        pre.start();
        running.await();
        allocAfter(1);
        String refusal = null;
        if (mode.equals("exact")) {
            refusal = Callback.startAllocationRecording(Integer.parseInt(args[1]), 4096, 2, null);
        } else if (mode.equals("sampled")) {
            refusal = Callback.startAllocationRecording(Integer.parseInt(args[1]), 4096, 0x2002, null);
        } else if (mode.equals("counting")) {
            refusal = Callback.startAllocationRecording(0, 0, 0x4002, null);
        }
        print("start", refusal == null ? "ok" : refusal);
        // The windows nest: the JVM's count of all threads around the
        // agent's counts around the JVM's count of the main thread.
        long all0 = bytesOfAllThreads();
        long before = Callback.getNativeAllocationCounterResult();
        long created0 = Callback.getTotalCreatedObjectSize();
        long main0 = THREADS.getCurrentThreadAllocatedBytes();
        allocMain(OBJECTS);
        long main1 = THREADS.getCurrentThreadAllocatedBytes();
        long created1 = Callback.getTotalCreatedObjectSize();
        print("native.main", Callback.getNativeAllocationCounterResult() - before);
        long all1 = bytesOfAllThreads();
        print("created.main", created1 - created0);
        print("jvm.main", main1 - main0);
        print("jvm.all", all1 - all0);
        go.countDown();
        pre.join();
        // The thread started last has ended when the totals are read again.
        long nativeBeforeAfter = Callback.getNativeAllocationCounterResult();
        long createdBeforeAfter = Callback.getTotalCreatedObjectSize();
        Thread after = new Thread(() -> {
            long own0 = THREADS.getCurrentThreadAllocatedBytes();
            allocAfter(OBJECTS);
            afterBytes = THREADS.getCurrentThreadAllocatedBytes() - own0;
        }, "after");
        after.start();
        after.join();
        print("native.after", Callback.getNativeAllocationCounterResult() - nativeBeforeAfter);
        print("created.after", Callback.getTotalCreatedObjectSize() - createdBeforeAfter);
        print("jvm.after", afterBytes);
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            ProfileTables tables = stream.tables;
            print("stream.problems", tables.integrityProblems().size());
            if (mode.equals("counting") || (mode.equals("launched") && (Callback.getStatus() & 0x6002) == 0x4002)) {
                for (String site : new String[] {"allocMain", "allocPre", "allocAfter"}) {
                    print("counted." + site, counted(tables, site));
                }
            } else {
                for (String thread : new String[] {"main", "pre", "after"}) {
                    print("recorded." + thread, recorded(tables, thread));
                }
            }
        }
    }

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
    }

    /** alloc_info counts of Item objects on the thread of that name, wherever they were made. */
    static long recorded(ProfileTables tables, String threadName) {
        Map<Integer, TableRecord> threads = tables.threadsByIndex();
        return AllocationTables.recorded(tables, ITEM::equals, (index, site) -> {
            TableRecord thread = threads.get(index);
            return thread != null && threadName.equals(tables.string(thread.fields[0]));
        });
    }

    /** alloc_object_count of the Item allocation points in the method of that name. */
    static long counted(ProfileTables tables, String name) {
        return AllocationTables.counted(tables, ITEM::equals,
                m -> name.equals(tables.string(m.fields[0])) && CLASS.equals(tables.string(m.fields[2])));
    }
}
