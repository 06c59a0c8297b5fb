package zortest;

import java.io.ByteArrayOutputStream;
import java.io.InputStream;
import java.lang.reflect.Field;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;

// Objects, threads and classes with known numbers for the native memory tests.
public final class MemoryFixture {
    public static final class Counted {
        int a;
        long b;
        Object ref;
    }

    public static final class HistSmall {}

    public static final class HistFields {
        int a;
        long b;
        Object ref;
        HistFields(Object ref) { this.ref = ref; }
    }

    public static final class HistGone {
        long a;
        long b;
    }

    private static Object[] histogramObjects;
    private static Object[] gone;
    private static volatile Object sink;
    private static final List<ClassLoader> loaders = new ArrayList<>();

    private MemoryFixture() {}

    public static Object[] objects(int n) {
        Object[] a = new Object[n];
        for (int i = 0; i < n; i++) {
            a[i] = new Counted();
        }
        return a;
    }

    // Survivors with garbage between them, so that a full GC moves them.
    public static Object[] interleaved(int n) {
        Object[] a = new Object[n];
        for (int i = 0; i < n; i++) {
            sink = new byte[256];
            a[i] = new Counted();
            sink = new long[16];
        }
        sink = null;
        return a;
    }

    // The reference values stored in the array (compressed or not): they
    // change when the objects move.
    public static long[] references(Object[] a) throws Exception {
        Field f = Class.forName("sun.misc.Unsafe").getDeclaredField("theUnsafe");
        f.setAccessible(true);
        sun.misc.Unsafe u = (sun.misc.Unsafe) f.get(null);
        long base = u.arrayBaseOffset(Object[].class);
        int scale = u.arrayIndexScale(Object[].class);
        long[] out = new long[a.length];
        for (int i = 0; i < a.length; i++) {
            long at = base + (long) i * scale;
            out[i] = scale == 4 ? (u.getInt(a, at) & 0xFFFFFFFFL) : u.getLong(a, at);
        }
        return out;
    }

    public static void gc() {
        System.gc();
    }

    public static void makeHistogramObjects() {
        Object[] all = new Object[4];
        HistSmall[] small = new HistSmall[1500];
        for (int i = 0; i < small.length; i++) {
            small[i] = new HistSmall();
        }
        HistFields[] fields = new HistFields[1234];
        for (int i = 0; i < fields.length; i++) {
            fields[i] = new HistFields(i % 2 == 0 ? small[i] : null);
        }
        HistFields[][] arrays = new HistFields[50][];
        for (int i = 0; i < arrays.length; i++) {
            arrays[i] = new HistFields[10 + i];
        }
        // JDK classes with many instances of the fixture's own making, so the
        // comparison does not rest on what the JVM's start-up left behind.
        java.util.ArrayList<?>[] lists = new java.util.ArrayList<?>[1500];
        for (int i = 0; i < lists.length; i++) {
            lists[i] = new java.util.ArrayList<Object>(1);
        }
        all[0] = small;
        all[1] = fields;
        all[2] = arrays;
        all[3] = lists;
        histogramObjects = all;
        HistGone[] g = new HistGone[300];
        for (int i = 0; i < g.length; i++) {
            g[i] = new HistGone();
        }
        gone = g;
    }

    public static void dropGone() {
        gone = null;
    }

    // A thread that waits until finish is called with it.
    public static Thread startParked(String name) throws InterruptedException {
        CountDownLatch started = new CountDownLatch(1);
        Thread t = new Thread(() -> {
            started.countDown();
            synchronized (MemoryFixture.class) {
                while (!Thread.currentThread().isInterrupted()) {
                    try {
                        MemoryFixture.class.wait();
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            }
        }, name);
        t.start();
        started.await();
        return t;
    }

    public static void finish(Thread t) throws InterruptedException {
        t.interrupt();
        t.join();
    }

    // Loads n copies of zortest.Loaded, each through a loader of its own,
    // on a new thread; the classes stay loaded.
    public static Thread startLoading(int n) throws Exception {
        byte[] bytes;
        try (InputStream in = MemoryFixture.class.getResourceAsStream("Loaded.class")) {
            ByteArrayOutputStream out = new ByteArrayOutputStream();
            in.transferTo(out);
            bytes = out.toByteArray();
        }
        Thread t = new Thread(() -> {
            for (int i = 0; i < n; i++) {
                ClassLoader loader = new ClassLoader(MemoryFixture.class.getClassLoader()) {
                    @Override
                    protected Class<?> loadClass(String name, boolean resolve) throws ClassNotFoundException {
                        if (!name.equals("zortest.Loaded")) {
                            return super.loadClass(name, resolve);
                        }
                        synchronized (getClassLoadingLock(name)) {
                            Class<?> c = findLoadedClass(name);
                            return c != null ? c : defineClass(name, bytes, 0, bytes.length);
                        }
                    }
                };
                try {
                    loader.loadClass("zortest.Loaded");
                } catch (ClassNotFoundException e) {
                    throw new IllegalStateException(e);
                }
                synchronized (loaders) {
                    loaders.add(loader);
                }
            }
        }, "class-loader");
        t.start();
        return t;
    }

    public static void join(Thread t) throws InterruptedException {
        t.join();
    }
}
