package com.zorvane.snapscenes;

import java.io.File;
import java.net.URL;
import java.net.URLClassLoader;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.locks.LockSupport;

/**
 * The heap that the snapshot tests dump twice, once through the JVM and
 * once through the agent: every kind of object they must agree on, held
 * from statics so that nothing of it goes away between the dumps.
 */
public final class Scene {
    /** The number of {@link Item}s. */
    public static final int ITEMS = 1000;
    /** Array lengths that nothing else in a small JVM has. */
    public static final int ARRAY_BASE = 1009;

    public static Item[] items;
    public static Holder holder;
    public static Object[] mixed;
    public static Item[][] nested;
    public static boolean[] booleans;
    public static byte[] bytes;
    public static char[] chars;
    public static short[] shorts;
    public static int[] ints;
    public static long[] longs;
    public static float[] floats;
    public static double[] doubles;
    public static Object signedInstance;
    public static Class<?> signedClass;
    public static URLClassLoader signedLoader;
    public static Thread parked;
    static final CountDownLatch parkedReady = new CountDownLatch(1);
    static volatile boolean releaseParked;
    static volatile long sink;

    private Scene() {
    }

    /** Builds the heap; the class of the signed jar (a path, or null) is loaded by a loader of its own. */
    public static void build(String signedJar) throws Exception {
        items = new Item[ITEMS];
        for (int i = 0; i < ITEMS; i++) {
            items[i] = new Item(i);
        }
        holder = new Holder();
        sink = SceneConstants.IFACE_INT + ((StringBuilder) SceneConstants.IFACE_REF).length();
        holder.self = holder;
        holder.item = items[7];
        mixed = new Object[] {items[1], "a text", null, holder, items};
        nested = new Item[][] {{items[2], items[3]}, {}, null};
        booleans = new boolean[ARRAY_BASE];
        bytes = new byte[ARRAY_BASE + 1];
        chars = new char[ARRAY_BASE + 2];
        shorts = new short[ARRAY_BASE + 3];
        ints = new int[ARRAY_BASE + 4];
        longs = new long[ARRAY_BASE + 5];
        floats = new float[ARRAY_BASE + 6];
        doubles = new double[ARRAY_BASE + 7];
        for (int i = 0; i < ARRAY_BASE; i++) {
            booleans[i] = i % 3 == 0;
            bytes[i] = (byte) (i * 7);
            chars[i] = (char) (0x3A9 + i);
            shorts[i] = (short) (-i * 31);
            ints[i] = i * 0x01010101;
            longs[i] = -1L * i * 0x0102030405L;
            floats[i] = i == 5 ? -0.0f : i / 3.0f;
            doubles[i] = i == 6 ? Double.NaN : -i / 7.0;
        }
        if (signedJar != null) {
            signedLoader = new URLClassLoader(new URL[] {new File(signedJar).toURI().toURL()},
                    Scene.class.getClassLoader());
            signedClass = signedLoader.loadClass("com.zorvane.snapsigned.SignedThing");
            signedInstance = signedClass.getDeclaredConstructor().newInstance();
            if (signedClass.getSigners() == null) {
                throw new IllegalStateException("the class of " + signedJar + " has no signers");
            }
        }
        parked = new Thread(Scene::parkedBody, "zor-parked");
        parked.setDaemon(true);
        parked.start();
        parkedReady.await();
    }

    // Known locals on a parked thread's stack.
    static void parkedBody() {
        Item parkedItem = new Item(-1);
        String parkedText = new String("parked text");
        long[] parkedArray = new long[1234];
        parkedReady.countDown();
        while (!releaseParked) {
            LockSupport.park();
        }
        sink = parkedItem.n + parkedText.length() + parkedArray.length;
    }

    public static void releaseParked() {
        releaseParked = true;
        LockSupport.unpark(parked);
    }
}
