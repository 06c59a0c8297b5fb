package zorbench;

import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;

// Threads parked deep in recursion, for the sampling-pass benchmark.
public final class ParkedStacks {
    private ParkedStacks() {}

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

    public static void start(int threads, int depth) throws InterruptedException {
        CountDownLatch ready = new CountDownLatch(threads);
        for (int i = 0; i < threads; i++) {
            Thread t = new Thread(() -> down(depth, ready), "parked-" + i);
            t.setDaemon(true);
            t.start();
        }
        ready.await();
    }
}
