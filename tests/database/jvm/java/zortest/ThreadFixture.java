package zortest;

import java.util.concurrent.CountDownLatch;

// Threads with known names, groups and daemon flags for the native tests.
public final class ThreadFixture {
    private static volatile CountDownLatch release;
    private static volatile long sink;

    private ThreadFixture() {}

    private static Thread waiter(ThreadGroup group, String name, boolean daemon, boolean spin) {
        CountDownLatch started = new CountDownLatch(1);
        CountDownLatch gate = release;
        Thread t = new Thread(group, () -> {
            if (spin) {
                // Until the thread itself has used 120 ms of CPU, however
                // busy the machine is.
                java.lang.management.ThreadMXBean bean = java.lang.management.ManagementFactory.getThreadMXBean();
                long x = 0;
                while (bean.getCurrentThreadCpuTime() < 120_000_000L) {
                    for (int i = 0; i < 100_000; i++) {
                        x += x * 31 + 7;
                    }
                }
                sink = x;
            }
            started.countDown();
            try {
                gate.await();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, name);
        t.setDaemon(daemon);
        t.start();
        try {
            started.await();
        } catch (InterruptedException e) {
            throw new IllegalStateException(e);
        }
        return t;
    }

    // Started and waiting: [0] "fixture-worker" in group "fixture-group"
    // (daemon), [1] "ZORAgent-Fixture" (not daemon), [2] "fixture-spinner",
    // which used 120 ms of CPU before it began to wait.
    public static Thread[] startThreads() {
        release = new CountDownLatch(1);
        ThreadGroup group = new ThreadGroup("fixture-group");
        return new Thread[] {
            waiter(group, "fixture-worker", true, false),
            waiter(Thread.currentThread().getThreadGroup(), "ZORAgent-Fixture", false, false),
            waiter(Thread.currentThread().getThreadGroup(), "fixture-spinner", false, true),
        };
    }

    public static void releaseAndJoin(Thread[] threads) throws InterruptedException {
        release.countDown();
        for (Thread t : threads) {
            t.join();
        }
    }

    public static Throwable withMessage() {
        return new IllegalStateException("x");
    }

    public static Throwable withoutMessage() {
        return new IllegalStateException();
    }
}
