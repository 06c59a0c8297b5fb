package zortest;

import com.zorvane.runtime.Callback;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicLongArray;
import java.util.concurrent.locks.LockSupport;

/** Java side of the embedded capture tests: busy threads and the capture native. */
public final class CaptureFixture {
    static volatile boolean stop;
    static AtomicLongArray counts = new AtomicLongArray(0);
    static Thread[] workers = new Thread[0];
    public static Object keep;

    private CaptureFixture() {
    }

    public static void startWorkers(int n) {
        stop = false;
        counts = new AtomicLongArray(n);
        workers = new Thread[n];
        for (int i = 0; i < n; i++) {
            final int slot = i;
            workers[i] = new Thread(() -> {
                Object[] ring = new Object[64];
                int k = 0;
                while (!stop) {
                    ring[k++ & 63] = new int[4];
                    counts.incrementAndGet(slot);
                    LockSupport.parkNanos(100000);
                }
            }, "capture-worker-" + i);
            workers[i].setDaemon(true);
            workers[i].start();
        }
    }

    public static long[] counts() {
        long[] out = new long[counts.length()];
        for (int i = 0; i < out.length; i++) {
            out[i] = counts.get(i);
        }
        return out;
    }

    public static Thread[] workers() {
        return workers.clone();
    }

    public static void stopWorkers() throws InterruptedException {
        stop = true;
        for (Thread t : workers) {
            t.join();
        }
    }

    public static String capture(String path, long flags) {
        keep = new C();
        return Callback.captureSnapshot(path, 0, flags);
    }

    /** Memory snapshots to one path from n threads started together; their answers. */
    public static String[] captureTogether(String path, int n) throws InterruptedException {
        final String[] results = new String[n];
        final CountDownLatch start = new CountDownLatch(1);
        Thread[] threads = new Thread[n];
        for (int i = 0; i < n; i++) {
            final int slot = i;
            threads[i] = new Thread(() -> {
                try {
                    start.await();
                } catch (InterruptedException e) {
                    return;
                }
                results[slot] = Callback.captureSnapshot(path, 0, 1);
            }, "capture-together-" + i);
            threads[i].start();
        }
        start.countDown();
        for (Thread t : threads) {
            t.join();
        }
        return results;
    }

    /** A class with an interface static, an inherited instance and static field, and its own fields. */
    public interface I {
        Object IS = new Object();
    }

    public static class B {
        public int b1 = 11;
        public static int bs = 12;
    }

    public static final class C extends B implements I {
        public long c1 = 13;
        public Object c2 = "c2";
    }
}
