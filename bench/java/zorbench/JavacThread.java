package zorbench;

/** Runs javac (the compiler's own entry, in process) on a thread of its own. */
public final class JavacThread {
    private static volatile Thread thread;
    private static volatile int result = -1;
    private static volatile long elapsedNs;

    private JavacThread() {
    }

    public static void start(final String[] args) {
        Thread t = new Thread(new Runnable() {
            public void run() {
                long start = System.nanoTime();
                result = com.sun.tools.javac.Main.compile(args);
                elapsedNs = System.nanoTime() - start;
            }
        }, "javac");
        thread = t;
        t.start();
    }

    public static boolean done() {
        return !thread.isAlive();
    }

    public static int result() throws InterruptedException {
        thread.join();
        return result;
    }

    public static long elapsedNs() {
        return elapsedNs;
    }
}
