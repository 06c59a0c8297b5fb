package com.zorvane.testprogs;

/**
 * The natives of the agent's JNI test library (loaded from the path in the
 * system property "zorvane.jnitest.lib"): JNI functions called the way
 * native code calls them, for the tests of the class transformer and of the
 * recording that instruments classes.
 */
public final class JniTestLib {
    static {
        System.load(System.getProperty("zorvane.jnitest.lib"));
    }

    private JniTestLib() {
    }

    /** JNI DefineClass; the name may be null (the class then names itself). */
    public static native Class<?> defineClass(String name, ClassLoader loader, byte[] bytes);

    /** A native bound by its JNI name. */
    public static native int addByName(int a, int b);

    /** A native bound with RegisterNatives when the library loads. */
    public static native int addRegistered(int a, int b);

    /**
     * Makes one object with one of the sixteen JNI functions that create
     * objects: 0 DefineClass (name, loader, bytes), 1 AllocObject, 2 to 4
     * NewObject, NewObjectV, NewObjectA (of cls), 5 NewString, 6
     * NewStringUTF, 7 NewObjectArray (of cls), 8 to 15 the primitive arrays
     * from boolean to double.
     */
    /** The calling thread's CPU time in ns (clock_gettime in the native). */
    public static native long threadCpuClock();

    public static native Object jniNew(int which, Class<?> cls, String name, ClassLoader loader, byte[] bytes);
}
