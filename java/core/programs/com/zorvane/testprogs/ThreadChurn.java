package com.zorvane.testprogs;

/**
 * Many short threads, each of which throws and catches one exception and
 * blocks once on a lock that the starting thread holds until all threads of
 * its batch are blocked. Arguments: the thread count (10000) and the batch
 * size (16).
 */
public final class ThreadChurn {
    private ThreadChurn() {
    }

    public static void churn(int threads, int batch) throws InterruptedException {
        Object gate = new Object();
        int started = 0;
        Thread[] running = new Thread[batch];
        while (started < threads) {
            int n = Math.min(batch, threads - started);
            synchronized (gate) {
                for (int i = 0; i < n; i++) {
                    String name = "churn-" + (started + i);
                    running[i] = new Thread(() -> shortLife(gate), name);
                    running[i].start();
                }
                for (int i = 0; i < n; i++) {
                    while (running[i].getState() != Thread.State.BLOCKED && running[i].isAlive()) {
                        Thread.onSpinWait();
                    }
                }
            }
            for (int i = 0; i < n; i++) {
                running[i].join();
            }
            started += n;
        }
    }

    private static void shortLife(Object gate) {
        try {
            throw new IllegalStateException("once");
        } catch (IllegalStateException e) {
            // thrown once
        }
        synchronized (gate) {
            gate.hashCode();
        }
    }

    public static void main(String[] args) throws InterruptedException {
        int threads = args.length > 0 ? Integer.parseInt(args[0]) : 10000;
        int batch = args.length > 1 ? Integer.parseInt(args[1]) : 16;
        long start = System.nanoTime();
        churn(threads, batch);
        System.out.println("churn done " + threads + " ms=" + (System.nanoTime() - start) / 1000000);
    }
}
