package com.zorvane.testprogs;

import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import java.util.function.BiPredicate;
import java.util.function.Predicate;

/** The allocation counts of the tables, as the test programs read them. */
final class AllocationTables {
    private AllocationTables() {
    }

    static int parentOf(ProfileTables tables, int frame) {
        TableRecord f = tables.get(TableRecord.FRAME, frame);
        return f == null ? -1 : f.intField(0);
    }

    /**
     * The alloc_info counts of the objects whose class allocatedClass takes,
     * at the (thread index, site frame) pairs that where takes: the site is
     * the parent of the object's "<<init>>" frame, past a "<<own>>" line frame.
     */
    static long recorded(ProfileTables tables, Predicate<String> allocatedClass, BiPredicate<Integer, Integer> where) {
        long n = 0;
        for (TableRecord info : tables.table(TableRecord.ALLOC_INFO).values()) {
            TableRecord tf = tables.get(TableRecord.THREAD_FRAME, info.index);
            if (tf == null) {
                continue;
            }
            int frame = tf.intField(1);
            TableRecord m = tables.methodOfFrame(frame);
            if (m == null || !"<<init>>".equals(tables.string(m.fields[0]))
                    || !allocatedClass.test(tables.string(m.fields[2]))) {
                continue;
            }
            int site = parentOf(tables, frame);
            TableRecord own = tables.methodOfFrame(site);
            if (own != null && "<<own>>".equals(tables.string(own.fields[0]))) {
                site = parentOf(tables, site);
            }
            if (where.test(tf.intField(0), site)) {
                n += info.longField(0);
            }
        }
        return n;
    }

    /**
     * The alloc_object_count counts of the allocation points of the classes
     * allocatedClass takes in the methods (method records) that method takes.
     */
    static long counted(ProfileTables tables, Predicate<String> allocatedClass, Predicate<TableRecord> method) {
        long n = 0;
        for (TableRecord point : tables.table(TableRecord.ALLOC_POINT).values()) {
            TableRecord m = tables.get(TableRecord.METHOD, tables.methodOfKey(point.fields[0]));
            if (m == null || !method.test(m) || !allocatedClass.test(tables.string(point.fields[1]))) {
                continue;
            }
            TableRecord count = tables.get(TableRecord.ALLOC_OBJECT_COUNT, point.index);
            n += count == null ? 0 : count.longField(0);
        }
        return n;
    }
}
