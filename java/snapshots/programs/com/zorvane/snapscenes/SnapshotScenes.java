package com.zorvane.snapscenes;

import com.sun.management.HotSpotDiagnosticMXBean;
import com.zorvane.runtime.Callback;
import java.io.File;
import java.lang.ref.PhantomReference;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.lang.management.ManagementFactory;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicLongArray;

/**
 * The program of the snapshot tests, run under the agent. Modes:
 * <ul>
 * <li>{@code compare <hprof> <snapshot> <signed jar> <flags>}: builds the scene, then the JVM's dump
 * and the agent's capture of the same heap;</li>
 * <li>{@code javac <hprof> <snapshot> <sources dir> <output dir>}: the same while javac, in this
 * process, is held in the middle of a compilation;</li>
 * <li>{@code capture <flags> <path>...}: one capture per path, one after the other;</li>
 * <li>{@code recorded <path>}: captures objects allocated while allocation recording runs, on this
 * thread and on one that has ended;</li>
 * <li>{@code concurrent <dir>}: captures while eight threads allocate, then two captures at once;</li>
 * <li>{@code wait <go file> <path> <flags>}: waits (for an attach) until the go file exists, then captures;</li>
 * <li>{@code waitexit <go file>}: waits until the go file exists, then ends (for the snapshot on exit);</li>
 * <li>{@code captures <go file> <dir> <n>}: waits until the go file exists, then n memory snapshots
 * {@code <dir>/raced-<k>.snap}.</li>
 * </ul>
 * Prints "key=value" lines; "result=null" for a complete capture.
 */
public final class SnapshotScenes {
    static volatile boolean stopAllocators;

    private SnapshotScenes() {
    }

    public static void main(String[] args) throws Exception {
        switch (args[0]) {
            case "compare":
                compare(args[1], args[2], args[3], Long.parseLong(args[4]));
                break;
            case "javac":
                JavacHold.run(args[1], args[2], args[3], args[4]);
                break;
            case "capture":
                for (int k = 2; k < args.length; k++) {
                    print("result." + (k - 2), capture(args[k], Long.parseLong(args[1])));
                }
                break;
            case "recorded":
                recorded(args[1]);
                break;
            case "concurrent":
                concurrent(args[1]);
                break;
            case "wait":
                waitThenCapture(args[1], args[2], Long.parseLong(args[3]));
                break;
            case "waitexit":
                waitForGo(args[1]);
                break;
            case "captures":
                waitForGo(args[1]);
                for (int k = 0; k < Integer.parseInt(args[3]); k++) {
                    print("result." + k, capture(args[2] + "/raced-" + k + ".snap", 1));
                }
                break;
            default:
                throw new IllegalArgumentException(args[0]);
        }
        System.out.println("done");
    }

    static void print(String key, Object value) {
        System.out.println(key + "=" + value);
        System.out.flush();
    }

    static String capture(String path, long flags) {
        return Callback.captureSnapshot(path, 0, flags);
    }

    /**
     * The JVM's own dump of all objects (unreachable ones included, as the
     * agent sees them), after a collection whose references the reference
     * handler has taken off the JVM's pending list (a root of its own), so
     * that the agent's capture right after sees the same roots.
     */
    static void dumpHeap(String hprof) throws Exception {
        HotSpotDiagnosticMXBean bean = ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class);
        new File(hprof).delete();
        ReferenceQueue<Object> queue = new ReferenceQueue<>();
        PhantomReference<Object> marker = new PhantomReference<>(new Object(), queue);
        System.gc();
        if (queue.remove(600000) == null) {
            throw new IllegalStateException("the collection's references were not handled");
        }
        // The threads that handle references wait for more (however long a
        // loaded machine took them to get there): nothing is pending, and
        // their stacks are the same for the dump and the capture.
        waitUntilWaiting("Reference Handler", "waitForReferencePendingList");
        waitUntilWaiting("Finalizer", "wait0", "wait");
        waitUntilWaiting("Common-Cleaner", "wait0", "wait");
        Reference.reachabilityFence(marker);
        bean.dumpHeap(hprof, false);
    }

    /** Waits until the named thread (if it runs) has one of the methods as its top frame. */
    static void waitUntilWaiting(String name, String... methods) throws InterruptedException {
        long end = System.nanoTime() + 600_000_000_000L;
        while (System.nanoTime() < end) {
            boolean found = false;
            for (java.util.Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
                if (!e.getKey().getName().equals(name)) {
                    continue;
                }
                found = true;
                StackTraceElement[] stack = e.getValue();
                for (String m : methods) {
                    if (stack.length > 0 && stack[0].getMethodName().equals(m)) {
                        return;
                    }
                }
            }
            if (!found) {
                return;
            }
            Thread.sleep(5);
        }
        throw new IllegalStateException(name + " did not come to wait");
    }

    static void compare(String hprof, String snapshot, String signedJar, long flags) throws Exception {
        Scene.build(signedJar);
        dumpHeap(hprof);
        print("result", capture(snapshot, flags));
        print("vm.info", System.getProperty("java.vm.info"));
        print("parked", Scene.parked.getName());
        Scene.releaseParked();
    }

    static Recorded[] recordedHere;
    static Recorded[] recordedThere;

    static Recorded[] allocateRecorded(int n) {
        Recorded[] out = new Recorded[n];
        for (int i = 0; i < n; i++) {
            out[i] = new Recorded(i);
        }
        return out;
    }

    static void recorded(String path) throws Exception {
        print("start", Callback.startAllocationRecording(1, 4096, 2, null));
        recordedHere = allocateRecorded(500);
        Thread ended = new Thread(() -> recordedThere = allocateRecorded(300), "zor-ended");
        ended.start();
        ended.join();
        print("result", capture(path, 1));
    }

    /** Says "ready <pid>" and waits (up to two minutes) until the file go exists. */
    static void waitForGo(String go) throws InterruptedException {
        System.out.println("ready " + ProcessHandle.current().pid());
        System.out.flush();
        File goFile = new File(go);
        long end = System.currentTimeMillis() + 600000;
        while (!goFile.exists() && System.currentTimeMillis() < end) {
            Thread.sleep(5);
        }
    }

    static void waitThenCapture(String go, String path, long flags) throws Exception {
        waitForGo(go);
        // The runtime arrived with the attach: reach it by name.
        Class<?> callback = Class.forName("com.zorvane.runtime.Callback");
        Object result = callback.getMethod("captureSnapshot", String.class, int.class, long.class)
                .invoke(null, path, 0, flags);
        print("result", result);
    }

    static void concurrent(String dir) throws Exception {
        final int threads = 8;
        final AtomicLongArray counts = new AtomicLongArray(threads);

        List<Thread> allocators = new ArrayList<>();
        for (int t = 0; t < threads; t++) {
            final int slot = t;
            Thread a = new Thread(() -> {
                List<Object> kept = new ArrayList<>();
                while (!stopAllocators) {
                    kept.add(new byte[64 + (int) (counts.get(slot) % 64)]);
                    kept.add(new Item(slot));
                    if (kept.size() > 2000) {
                        kept.clear();
                    }
                    counts.incrementAndGet(slot);
                }
            }, "zor-allocator-" + t);
            a.setDaemon(true);
            a.start();
            allocators.add(a);
        }
        // Every allocator runs when the capture starts.
        movingSince(counts, new long[threads]);
        print("during", capture(dir + "/during.snap", 1));
        print("allocators.moving", movingSince(counts, snapshotOf(counts)));
        final String[] results = new String[2];
        Thread[] capturers = new Thread[2];
        for (int k = 0; k < 2; k++) {
            final int slot = k;
            capturers[k] = new Thread(() -> results[slot] = capture(dir + "/both" + slot + ".snap", 1),
                    "zor-capturer-" + k);
        }
        for (Thread c : capturers) {
            c.start();
        }
        for (Thread c : capturers) {
            c.join();
        }
        print("both.0", results[0]);
        print("both.1", results[1]);
        print("allocators.movingAfterBoth", movingSince(counts, snapshotOf(counts)));
        stopAllocators = true;
        for (Thread a : allocators) {
            a.join();
        }
    }

    // How many allocators have counted on since the counts "from": asked
    // again for up to a minute while some have not, since on a busy machine
    // a runnable thread can wait for a processor longer than a moment. One
    // that a capture left suspended never moves.
    static int movingSince(AtomicLongArray counts, long[] from) throws InterruptedException {
        long end = System.currentTimeMillis() + 60000;
        int moving;
        do {
            Thread.sleep(50);
            moving = 0;
            for (int t = 0; t < from.length; t++) {
                if (counts.get(t) > from[t]) {
                    moving++;
                }
            }
        } while (moving < from.length && System.currentTimeMillis() < end);
        return moving;
    }

    static long[] snapshotOf(AtomicLongArray counts) {
        long[] out = new long[counts.length()];
        for (int i = 0; i < out.length; i++) {
            out[i] = counts.get(i);
        }
        return out;
    }
}
