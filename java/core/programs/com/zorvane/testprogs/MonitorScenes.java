package com.zorvane.testprogs;

import java.util.concurrent.Semaphore;

/**
 * Monitor contention and waits whose owners, counts and durations are known
 * in advance. Every scene starts its threads, lets them finish and returns;
 * the threads are named so that a test finds their records.
 */
public final class MonitorScenes {
    private MonitorScenes() {
    }

    /** The lock object of the scenes: its class names the monitor. */
    public static final class SceneLock {
    }

    /**
     * What the last holderAndBlocked saw, in nanoseconds of System.nanoTime:
     * the blocked thread's time from just before each enter to just inside
     * the lock, summed (no blocked time can lie outside it), and the holder's
     * time from seeing "blocked" blocked to just before each release, summed
     * (the blocked thread waits through all of it).
     */
    public static volatile long blockedWindowsNs;
    public static volatile long heldWhileBlockedNs;

    /**
     * "holder" takes a lock, rounds times; each time "blocked" arrives while
     * it is held and blocks, and the holder keeps the lock holdMs ms more
     * once it sees "blocked" blocked, so that every round is one contended
     * enter however slowly the threads run.
     */
    public static void holderAndBlocked(int rounds, int holdMs) throws InterruptedException {
        SceneLock lock = new SceneLock();
        Semaphore held = new Semaphore(0);
        Semaphore entered = new Semaphore(0);
        long[] windows = new long[1];
        long[] helds = new long[1];
        Thread[] blockedThread = new Thread[1];
        Thread blocked = new Thread(() -> {
            for (int i = 0; i < rounds; i++) {
                held.acquireUninterruptibly();
                long before = System.nanoTime();
                windows[0] += enter(lock, entered) - before;
            }
        }, "blocked");
        blockedThread[0] = blocked;
        Thread holder = new Thread(() -> {
            for (int i = 0; i < rounds; i++) {
                synchronized (lock) {
                    held.release();
                    while (blockedThread[0].getState() != Thread.State.BLOCKED) {
                        Thread.onSpinWait();
                    }
                    long seen = System.nanoTime();
                    sleep(holdMs);
                    helds[0] += System.nanoTime() - seen;
                }
                entered.acquireUninterruptibly();
            }
        }, "holder");
        blocked.start();
        holder.start();
        holder.join();
        blocked.join();
        blockedWindowsNs = windows[0];
        heldWhileBlockedNs = helds[0];
    }

    /** Enters the lock; the time just inside it. */
    private static long enter(SceneLock lock, Semaphore entered) {
        synchronized (lock) {
            entered.release();
            return System.nanoTime();
        }
    }

    /** "waiter" waits ms on a lock of its own. */
    public static void waiter(int ms) throws InterruptedException {
        Thread waiter = new Thread(() -> {
            SceneLock lock = new SceneLock();
            synchronized (lock) {
                try {
                    lock.wait(ms);
                } catch (InterruptedException e) {
                    // ends the wait
                }
            }
        }, "waiter");
        waiter.start();
        waiter.join();
    }

    /** "blockedA" and "blockedB" block at the same place on one lock that "holder2" keeps. */
    public static void twoBlocked(int holdMs) throws InterruptedException {
        SceneLock lock = new SceneLock();
        Thread[] blocked = new Thread[2];
        synchronized (lock) {
            for (int i = 0; i < 2; i++) {
                blocked[i] = new Thread(() -> enterOnce(lock), i == 0 ? "blockedA" : "blockedB");
                blocked[i].start();
            }
            for (Thread t : blocked) {
                while (t.getState() != Thread.State.BLOCKED) {
                    Thread.onSpinWait();
                }
            }
            sleep(holdMs);
        }
        for (Thread t : blocked) {
            t.join();
        }
    }

    /** The calling thread blocks once on a lock that "holder3" keeps holdMs ms. */
    public static void blockCaller(int holdMs) throws InterruptedException {
        SceneLock lock = new SceneLock();
        Semaphore held = new Semaphore(0);
        Thread holder = new Thread(() -> {
            synchronized (lock) {
                held.release();
                sleep(holdMs);
            }
        }, "holder3");
        holder.start();
        held.acquireUninterruptibly();
        enterOnce(lock);
        holder.join();
    }

    private static void enterOnce(SceneLock lock) {
        synchronized (lock) {
            lock.hashCode();
        }
    }

    static void sleep(int ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    public static void main(String[] args) throws InterruptedException {
        holderAndBlocked(50, 20);
        waiter(30);
        twoBlocked(20);
        System.out.println("scenes done");
    }
}
