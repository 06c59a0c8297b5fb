package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;
import java.util.Arrays;

/**
 * The sixteen JNI functions that create objects, called from native code
 * (JniTestLib.jniNew): what each returns, and, under the agent's allocation
 * recording, which objects the tables got for each call. Prints "jni.K=..."
 * lines that a run without the agent prints the same, and, with "record",
 * "recorded.K=<objects of the expected class> <objects of any class>" while
 * recording runs and "off.recorded=<objects>" for the calls made after it
 * stopped.
 */
public final class JniAllocations {
    static final String[] CLASSES = {
        "java.lang.Class", Plain.class.getName(), Plain.class.getName(), Plain.class.getName(), Plain.class.getName(),
        "java.lang.String", "java.lang.String", Plain.class.getName() + "[]", "boolean[]", "byte[]", "char[]",
        "short[]", "int[]", "long[]", "float[]", "double[]"
    };

    static final Object[] kept = new Object[64];

    private JniAllocations() {
    }

    public static final class Plain {
        public Plain() {
        }
    }

    public static final class Defined {
        public Defined() {
        }
    }

    public static void main(String[] args) throws Exception {
        boolean record = args.length > 0 && args[0].equals("record");
        System.out.println("natives.byName=" + JniTestLib.addByName(2, 3));
        System.out.println("natives.registered=" + JniTestLib.addRegistered(20, 3));
        byte[] definedBytes = BadClasses.bytesOf(Defined.class);
        // Every function once before, so that nothing is loaded or linked
        // while the objects are counted.
        for (int k = 0; k < 16; k++) {
            describe(k, call(k, definedBytes));
        }
        if (!record) {
            return;
        }
        try (TableStream stream = new TableStream()) {
            System.out.println("start=" + Callback.startAllocationRecording(1, 4096, 2, null));
            stream.write(TableStream.ALL_TABLES);
            for (int k = 0; k < 16; k++) {
                long expectedBefore = objects(stream, CLASSES[k]);
                long allBefore = objects(stream, null);
                kept[k] = call(k, definedBytes);
                stream.write(TableStream.ALL_TABLES);
                System.out.println("recorded." + k + "=" + (objects(stream, CLASSES[k]) - expectedBefore) + " "
                        + (objects(stream, null) - allBefore));
            }
            Callback.stopAllocationRecording();
            stream.write(TableStream.ALL_TABLES);
            long before = objects(stream, null);
            for (int k = 0; k < 16; k++) {
                kept[16 + k] = call(k, definedBytes);
            }
            stream.write(TableStream.ALL_TABLES);
            System.out.println("off.recorded=" + (objects(stream, null) - before));
            KnownCounts.streamFacts(stream);
        }
    }

    static Object call(int k, byte[] definedBytes) {
        ClassLoader loader = new ClassLoader(JniAllocations.class.getClassLoader()) { };
        return JniTestLib.jniNew(k, Plain.class, "com/zorvane/testprogs/JniAllocations$Defined", loader, definedBytes);
    }

    static void describe(int k, Object o) {
        String detail;
        if (o instanceof Class) {
            detail = ((Class<?>) o).getName() + " " + (((Class<?>) o).getClassLoader() != null);
        } else if (o instanceof String) {
            detail = "\"" + o + "\"";
        } else if (o instanceof Object[]) {
            detail = Arrays.toString((Object[]) o);
        } else if (o != null && o.getClass().isArray()) {
            detail = "length " + java.lang.reflect.Array.getLength(o);
        } else {
            detail = String.valueOf(o != null);
        }
        System.out.println("jni." + k + "=" + (o == null ? "null" : o.getClass().getName()) + " " + detail);
    }

    /** Objects recorded by the tables at jniNew's frames: of the class, or of any class for null. */
    static long objects(TableStream stream, String cls) {
        long n = 0;
        for (TableRecord info : stream.tables.table(TableRecord.ALLOC_INFO).values()) {
            TableRecord tf = stream.tables.get(TableRecord.THREAD_FRAME, info.index);
            if (tf == null) {
                continue;
            }
            int frame = tf.intField(1);
            TableRecord m = stream.tables.methodOfFrame(frame);
            if (m == null || (cls != null && !cls.equals(stream.tables.string(m.fields[2])))) {
                continue;
            }
            TableRecord f = stream.tables.get(TableRecord.FRAME, frame);
            if (f != null && KnownCounts.isMethod(stream.tables, f.intField(0), JniTestLib.class.getName(), "jniNew")) {
                n += info.longField(0);
            }
        }
        return n;
    }
}
