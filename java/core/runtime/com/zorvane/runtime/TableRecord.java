package com.zorvane.runtime;

/**
 * One record of the agent's table stream: its index, its stamp (the database
 * generation of its last change, negative once deleted) and, for a live
 * record, its fields in stream order. The "string" table keeps its text,
 * "tele" and "event" their variable parts in {@link #extra}.
 */
public final class TableRecord {
    /** Table names by table index. */
    public static final String[] TABLE_NAMES = {
        "string", "thread", "method", "thread_frame", "monitor", "cpu_profiling", "instance_count", "frame",
        "table_generation", "snapshot", "alloc_info", "generation", "properties", "tele", "exception", "event",
        "code_point", "call_count", "alloc_point", "alloc_object_count"
    };

    /**
     * The fixed fields of each table after index and stamp: 'i' a signed and
     * 'u' an unsigned 32-bit value (frame keys, method flags), 'l' a 64-bit
     * value; "string", "tele" and "event" are read by their own rules.
     */
    static final String[] LAYOUTS = {
        "", "iiiilill", "iiiiiu", "ii", "iiiill", "ll", "iil", "iuii",
        "", "il", "lll", "il", "ii", "", "iiiil", "", "ii", "l", "ii", "l"
    };

    public static final int STRING = 0;
    public static final int THREAD = 1;
    public static final int METHOD = 2;
    public static final int THREAD_FRAME = 3;
    public static final int MONITOR = 4;
    public static final int CPU_PROFILING = 5;
    public static final int INSTANCE_COUNT = 6;
    public static final int FRAME = 7;
    public static final int TABLE_GENERATION = 8;
    public static final int SNAPSHOT = 9;
    public static final int ALLOC_INFO = 10;
    public static final int GENERATION = 11;
    public static final int PROPERTIES = 12;
    public static final int TELE = 13;
    public static final int EXCEPTION = 14;
    public static final int EVENT = 15;
    public static final int CODE_POINT = 16;
    public static final int CALL_COUNT = 17;
    public static final int ALLOC_POINT = 18;
    public static final int ALLOC_OBJECT_COUNT = 19;
    public static final int TABLE_COUNT = 20;

    public final int table;
    public final int index;
    public final int stamp;
    /** The fixed fields (for "tele": the two counts, then the 12 values). */
    public final long[] fields;
    /** The text of a string record (null: no text). */
    public final String text;
    /** "tele": key/value pairs, then per thread state 4 values; "event": the slots. */
    public final long[] extra;

    TableRecord(int table, int index, int stamp, long[] fields, String text, long[] extra) {
        this.table = table;
        this.index = index;
        this.stamp = stamp;
        this.fields = fields;
        this.text = text;
        this.extra = extra;
    }

    /** The code point that a frame key names (bit 31 set, bit 30 clear), or -1 when the key holds its method. */
    static int codePointOfKey(long key) {
        long k = key & 0xFFFFFFFFL;
        return (k & 0xC0000000L) == 0x80000000L ? (int) (k & 0x7FFFFFFF) : -1;
    }

    /** The method id of a frame key that holds its method (see {@link #codePointOfKey}). */
    static int methodInKey(long key) {
        long k = key & 0xFFFFFFFFL;
        return (int) ((k & 0x80000000L) == 0 ? k : k & 0x7FFFF);
    }

    /** The line of a frame key that holds its method (0: none). */
    static int lineInKey(long key) {
        long k = key & 0xFFFFFFFFL;
        return (k & 0x80000000L) == 0 ? 0 : (int) ((k >> 19) & 0x7FF);
    }

    public boolean deleted() {
        return stamp < 0;
    }

    public int intField(int i) {
        return (int) fields[i];
    }

    public long longField(int i) {
        return fields[i];
    }

    public int absStamp() {
        return stamp < 0 ? -stamp : stamp;
    }
}
