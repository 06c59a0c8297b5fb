package com.zorvane.runtime;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/**
 * The tables as the stream has built them up so far: records replace older
 * versions of themselves, deleted records go, and a table whose
 * "table_generation" record was stamped anew (it was cleared) loses the
 * records older than that stamp.
 */
public final class ProfileTables {
    @SuppressWarnings("unchecked")
    private final TreeMap<Integer, TableRecord>[] tables = new TreeMap[TableRecord.TABLE_COUNT];

    public ProfileTables() {
        for (int t = 0; t < tables.length; t++) {
            tables[t] = new TreeMap<>();
        }
    }

    public void merge(TableStream.Batch batch) {
        for (TableRecord r : batch.records) {
            if (r.deleted()) {
                tables[r.table].remove(r.index);
            } else {
                tables[r.table].put(r.index, r);
            }
        }
        for (TableRecord cleared : batch.of(TableRecord.TABLE_GENERATION)) {
            if (cleared.deleted() || cleared.index < 0 || cleared.index >= TableRecord.TABLE_COUNT
                    || cleared.index == TableRecord.TABLE_GENERATION) {
                continue;
            }
            tables[cleared.index].values().removeIf(r -> r.absStamp() < cleared.stamp);
        }
    }

    public TreeMap<Integer, TableRecord> table(int table) {
        return tables[table];
    }

    public TableRecord get(int table, int index) {
        return tables[table].get(index);
    }

    /** The live rows of an event table (id 32 to 127), in record order; a row's slots are its extra. */
    public List<TableRecord> rowsOf(int eventTable) {
        List<TableRecord> rows = new ArrayList<>();
        for (TableRecord r : tables[TableRecord.EVENT].values()) {
            if (r.intField(0) == eventTable) {
                rows.add(r);
            }
        }
        return rows;
    }

    /** The text of a string id; "" for 0, null when the id does not resolve. */
    public String string(long id) {
        if (id == 0) {
            return "";
        }
        TableRecord r = tables[TableRecord.STRING].get((int) id);
        return r == null ? null : (r.text == null ? "" : r.text);
    }

    /** The method id of a frame key. */
    public int methodOfKey(long key) {
        int point = TableRecord.codePointOfKey(key);
        if (point < 0) {
            return TableRecord.methodInKey(key);
        }
        TableRecord cp = tables[TableRecord.CODE_POINT].get(point);
        return cp == null ? -1 : cp.intField(0);
    }

    /** The line of a frame key (0: none). */
    public int lineOfKey(long key) {
        int point = TableRecord.codePointOfKey(key);
        if (point < 0) {
            return TableRecord.lineInKey(key);
        }
        TableRecord cp = tables[TableRecord.CODE_POINT].get(point);
        return cp == null ? -1 : cp.intField(1);
    }

    /** "class.name(parameters)" of a method id. */
    public String methodText(int methodId) {
        TableRecord m = tables[TableRecord.METHOD].get(methodId);
        if (m == null) {
            return "<method #" + methodId + ">";
        }
        String cls = string(m.fields[2]);
        String name = string(m.fields[0]);
        return (cls == null || cls.isEmpty() ? "" : cls + ".") + name + string(m.fields[1]);
    }

    /** The method record of a frame, or null. */
    public TableRecord methodOfFrame(int frame) {
        TableRecord f = tables[TableRecord.FRAME].get(frame);
        return f == null ? null : tables[TableRecord.METHOD].get(methodOfKey(f.fields[1]));
    }

    /** A frame as the call tree prints it: the method and the line of its call site. */
    public String frameText(int frame) {
        TableRecord f = tables[TableRecord.FRAME].get(frame);
        if (f == null) {
            return "<frame #" + frame + ">";
        }
        int method = methodOfKey(f.fields[1]);
        int line = lineOfKey(f.fields[1]);
        TableRecord m = tables[TableRecord.METHOD].get(method);
        if (m != null && "<<own>>".equals(string(m.fields[0]))) {
            return "<<own>> line " + line;
        }
        return methodText(method) + (line > 0 ? " :" + line : "");
    }

    /**
     * Every reference between records that does not resolve, and repeated
     * methods and texts; empty when the tables are whole.
     */
    public List<String> integrityProblems() {
        List<String> problems = new ArrayList<>();
        for (TableRecord r : tables[TableRecord.THREAD].values()) {
            strings(problems, r, 0, 1);
        }
        Set<String> methods = new HashSet<>();
        for (TableRecord r : tables[TableRecord.METHOD].values()) {
            strings(problems, r, 0, 1, 2, 3, 4);
            String key = r.fields[0] + "/" + r.fields[1] + "/" + r.fields[2] + "/" + r.fields[3] + "/" + r.fields[4];
            if (!methods.add(key)) {
                problems.add("method #" + r.index + " twice: " + methodText(r.index));
            }
        }
        Set<String> texts = new HashSet<>();
        for (TableRecord r : tables[TableRecord.STRING].values()) {
            if (r.text != null && !texts.add(r.text)) {
                problems.add("string #" + r.index + " twice: " + r.text);
            }
        }
        for (TableRecord r : tables[TableRecord.FRAME].values()) {
            if (r.index == 0) {
                continue;
            }
            frames(problems, r, r.fields[0], r.fields[2], r.fields[3]);
            if (tables[TableRecord.METHOD].get(methodOfKey(r.fields[1])) == null) {
                problems.add("frame #" + r.index + ": key " + Long.toHexString(r.fields[1]) + " names no method");
            }
        }
        for (TableRecord r : tables[TableRecord.THREAD_FRAME].values()) {
            frames(problems, r, r.fields[1]);
        }
        for (int t : new int[] {TableRecord.CPU_PROFILING, TableRecord.ALLOC_INFO}) {
            for (TableRecord r : tables[t].values()) {
                if (tables[TableRecord.THREAD_FRAME].get(r.index) == null) {
                    problems.add(TableRecord.TABLE_NAMES[t] + " #" + r.index + ": no thread_frame record");
                }
            }
        }
        for (TableRecord r : tables[TableRecord.CODE_POINT].values()) {
            if (tables[TableRecord.METHOD].get(r.intField(0)) == null) {
                problems.add("code_point #" + r.index + ": no method " + r.fields[0]);
            }
        }
        for (int t : new int[] {TableRecord.PROPERTIES, TableRecord.SNAPSHOT, TableRecord.GENERATION}) {
            for (TableRecord r : tables[t].values()) {
                strings(problems, r, 0);
            }
        }
        for (TableRecord r : tables[TableRecord.MONITOR].values()) {
            frames(problems, r, r.fields[1]);
        }
        for (TableRecord r : tables[TableRecord.EXCEPTION].values()) {
            frames(problems, r, r.fields[1], r.fields[2]);
            strings(problems, r, 3);
        }
        return problems;
    }

    private void strings(List<String> problems, TableRecord r, int... fields) {
        for (int f : fields) {
            if (string(r.fields[f]) == null) {
                problems.add(TableRecord.TABLE_NAMES[r.table] + " #" + r.index + ": string " + r.fields[f]
                        + " does not resolve");
            }
        }
    }

    private void frames(List<String> problems, TableRecord r, long... frames) {
        for (long f : frames) {
            if (f > 0 && tables[TableRecord.FRAME].get((int) f) == null) {
                problems.add(TableRecord.TABLE_NAMES[r.table] + " #" + r.index + ": frame " + f
                        + " does not resolve");
            }
        }
    }

    /** Thread records by thread index (the newest record of an index). */
    public Map<Integer, TableRecord> threadsByIndex() {
        Map<Integer, TableRecord> out = new HashMap<>();
        for (TableRecord r : tables[TableRecord.THREAD].values()) {
            out.put(r.intField(2), r);
        }
        return out;
    }
}
