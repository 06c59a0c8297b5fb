package zortest;

/**
 * The Java side of the lock-rule tests: a thread whose compiled code keeps
 * an object in registers across a call, so that a heap walk first makes the
 * JVM reallocate it, with every other thread stopped; and a thread that
 * holds the monitor of a thread group while it calls into the agent.
 * Needs -XX:CompileCommand=dontinline,zortest/LockScenes.pause.
 */
public final class LockScenes {
    private LockScenes() {
    }

    static final class Box {
        final long a;
        final long b;

        Box(long a, long b) {
            this.a = a;
            this.b = b;
        }
    }

    static volatile boolean stop;
    static volatile long sink;
    static volatile long rounds;

    /** Kept out of line: the caller's Box stays live across it, in registers. */
    static int pause(int i) {
        long x = i;
        for (int k = 0; k < 5000; k++) {
            x = x * 6364136223846793005L + 1442695040888963407L;
        }
        return (int) (x & 7);
    }

    static long holdInRegisters(int n) {
        long s = 0;
        for (int i = 0; i < n; i++) {
            Box box = new Box(i, n - i);
            s += pause(i);
            s += box.a * 31 + box.b;
        }
        return s;
    }

    /** Starts the thread that keeps a Box in registers; returns at once. */
    public static void startRegisters() {
        Thread t = new Thread(() -> {
            while (!stop) {
                sink += holdInRegisters(8);
                rounds++;
            }
        }, "registers");
        t.setDaemon(true);
        t.start();
    }

    public static long rounds() {
        return rounds;
    }

    static volatile boolean groupHeld;

    /**
     * Starts a thread that holds the monitor of the caller's thread group
     * (as Thread.start does while it counts the thread in), then, after a
     * while, calls a native that takes the agent's global lock; returns once
     * the group's monitor is held.
     */
    public static Thread holdGroupThenAskTheAgent(long ms) throws InterruptedException {
        ThreadGroup group = Thread.currentThread().getThreadGroup();
        groupHeld = false;
        Thread t = new Thread(() -> {
            synchronized (group) {
                groupHeld = true;
                try {
                    Thread.sleep(ms);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
                sink += com.zorvane.runtime.Callback.isProbeOn("zortest.NoProbe") ? 1 : 0;
            }
        }, "group-holder");
        t.start();
        while (!groupHeld) {
            Thread.sleep(1);
        }
        return t;
    }
}
