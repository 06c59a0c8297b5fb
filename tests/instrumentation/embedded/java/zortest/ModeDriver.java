package zortest;

import com.zorvane.runtime.Callback;
import com.zorvane.testprogs.LinkAll;
import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.List;

/**
 * Java side of the tests that switch the Callback bodies from native code:
 * calls of the entry points from threads of known ids, and class loading on
 * many threads while the modes switch.
 */
public final class ModeDriver {
    private ModeDriver() {
    }

    /**
     * Runs the threads one after the other (so that no two add to one stripe
     * at the same time); each calls zorMethodEntry (or zorInit with init
     * true) calls times with the address. Returns the threads' ids.
     */
    public static long[] callOnThreads(final long address, int threads, final int calls, final boolean init)
            throws InterruptedException {
        long[] ids = new long[threads];
        for (int i = 0; i < threads; i++) {
            Thread t = new Thread(new Runnable() {
                public void run() {
                    Object o = new Object();
                    for (int k = 0; k < calls; k++) {
                        if (init) {
                            Callback.zorInit(o, 0, 0, (short) 0, address);
                        } else {
                            Callback.zorMethodEntry(1, address);
                        }
                    }
                }
            });
            t.start();
            t.join();
            ids[i] = t.getId();
        }
        return ids;
    }

    private static volatile Thread[] loaders;
    private static volatile int[] loaded;
    private static volatile Throwable failure;

    /** Starts the threads, each loading and linking every class of the jar through a loader of its own. */
    public static void startLoading(final String jar, int threads) throws Exception {
        final List<String> names = LinkAll.classNames(jar);
        final URL url = new File(jar).toURI().toURL();
        loaded = new int[threads];
        Thread[] started = new Thread[threads];
        for (int i = 0; i < threads; i++) {
            final int index = i;
            started[i] = new Thread(new Runnable() {
                public void run() {
                    try {
                        URLClassLoader loader = new URLClassLoader(new URL[] {url}, null);
                        int n = 0;
                        for (String name : names) {
                            Class.forName(name, false, loader).getDeclaredMethods();
                            n++;
                        }
                        loaded[index] = n;
                    } catch (Throwable t) {
                        failure = t;
                    }
                }
            }, "loader-" + i);
            started[i].start();
        }
        loaders = started;
    }

    public static boolean loadingDone() {
        for (Thread t : loaders) {
            if (t.isAlive()) {
                return false;
            }
        }
        return true;
    }

    /** The number of classes each thread loaded; throws what a thread threw. */
    public static int[] loadedCounts() throws Throwable {
        for (Thread t : loaders) {
            t.join();
        }
        if (failure != null) {
            throw failure;
        }
        return loaded;
    }
}
