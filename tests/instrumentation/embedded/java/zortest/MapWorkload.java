package zortest;

import com.zorvane.runtime.Callback;
import java.util.concurrent.atomic.AtomicReference;

/** Java side of the object-map tests: objects put into maps, kept or dropped, and threads racing on maps. */
public final class MapWorkload {
    private MapWorkload() {
    }

    static Object[] kept;

    /** Puts count new objects with the values first, first + 1, ... and keeps them. */
    public static void fillAndKeep(long map, int count, int first) {
        kept = new Object[count];
        for (int i = 0; i < count; i++) {
            kept[i] = new Object();
            Callback.objectMapPut(map, kept[i], first + i, false, 0);
        }
    }

    /** Lets the kept objects go and asks for a collection. */
    public static void drop() {
        kept = null;
        System.gc();
    }

    public static void gc() {
        System.gc();
    }

    /**
     * threads threads, each with a map of its own and a few objects of its
     * own, put, read back, compare-put and remove values for rounds rounds,
     * with a collection every 50 rounds; "ok" or the first difference.
     */
    public static String race(int threads, final int rounds) throws InterruptedException {
        final AtomicReference<String> problem = new AtomicReference<String>("ok");
        Thread[] all = new Thread[threads];
        for (int t = 0; t < threads; t++) {
            final int base = 1000000 + t * 100000;
            all[t] = new Thread(new Runnable() {
                public void run() {
                    long map = Callback.createObjectMap();
                    Object[] objects = new Object[16];
                    for (int i = 0; i < objects.length; i++) {
                        objects[i] = new Object();
                    }
                    for (int r = 0; r < rounds && problem.get().equals("ok"); r++) {
                        for (int i = 0; i < objects.length; i++) {
                            int value = base + r * 16 + i;
                            Callback.objectMapPut(map, objects[i], value, false, 0);
                            int got = Callback.objectMapGet(map, objects[i]);
                            if (got != value) {
                                problem.compareAndSet("ok", "get " + got + " after put " + value);
                            }
                            int previous = Callback.objectMapPut(map, objects[i], -value, true, value);
                            if (previous != value || Callback.objectMapGet(map, objects[i]) != -value) {
                                problem.compareAndSet("ok", "compare-put gave " + previous);
                            }
                        }
                        if (r % 3 == 0) {
                            Callback.objectMapPut(map, objects[r % 16], 0, false, 0);
                            if (Callback.objectMapGet(map, objects[r % 16]) != 0) {
                                problem.compareAndSet("ok", "removed entry still there");
                            }
                        }
                        if (r % 50 == 0) {
                            // Garbage that carries ids too, freed while the others stay.
                            for (int g = 0; g < 100; g++) {
                                Callback.objectMapPut(map, new Object(), base + 90000 + g, false, 0);
                            }
                            System.gc();
                        }
                    }
                    Callback.deleteObjectMap(map);
                }
            });
            all[t].start();
        }
        for (Thread t : all) {
            t.join();
        }
        return problem.get();
    }
}
