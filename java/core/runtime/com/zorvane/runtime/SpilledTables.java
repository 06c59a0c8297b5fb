package com.zorvane.runtime;

import java.io.Closeable;
import java.io.IOException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.BitSet;
import java.util.Comparator;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;

/**
 * What the text of {@link TablesOnExit} needs of one table stream, kept
 * within a bounded heap: the texts, threads and methods (which grow with the
 * program's code, not with its run) on the heap; frames, thread frames, CPU
 * times, code points and the per-thread call trees (which grow with every
 * call path) in {@link SpillColumn}s in a private directory. The stream is
 * fed in passes: {@link #load} once with every record, then {@link #check}
 * with every record; the call trees and the texts follow.
 */
final class SpilledTables implements Closeable {
    /** Problem lines kept per table; the rest are counted. */
    static final int PROBLEM_LINES = 1000;
    private static final int TF_RECORD = 1;
    private static final int TF_CPU = 2;
    private static final int[] CHECK_ORDER = {
        TableRecord.THREAD, TableRecord.METHOD, TableRecord.STRING, TableRecord.FRAME, TableRecord.THREAD_FRAME,
        TableRecord.CPU_PROFILING, TableRecord.ALLOC_INFO, TableRecord.CODE_POINT, TableRecord.PROPERTIES,
        TableRecord.SNAPSHOT, TableRecord.GENERATION, TableRecord.MONITOR, TableRecord.EXCEPTION
    };
    private static final Object NO_TEXT = new Object();

    /** The stamp at which each table was last cleared (0: never). */
    private final int[] clearedAt = new int[TableRecord.TABLE_COUNT];
    /** Live records per table. */
    final long[] liveCount = new long[TableRecord.TABLE_COUNT];

    private Object[] strings = new Object[1024];
    private final BitSet stringPresent = new BitSet();
    private final List<TableRecord> threads = new ArrayList<>();
    private final Map<Integer, TableRecord> threadByIndex = new HashMap<>();
    private int[][] methods = new int[1024][];
    private final Map<Integer, String> methodTexts = new HashMap<>();

    private final List<SpillColumn> columns = new ArrayList<>();
    private final Path dir;
    private final SpillColumn framePresent;
    private final SpillColumn frameParent;
    private final SpillColumn frameKey;
    private final SpillColumn codePointPresent;
    private final SpillColumn codePointMethod;
    private final SpillColumn codePointLine;
    private final SpillColumn tfFlags;
    private final SpillColumn tfThread;
    private final SpillColumn tfFrame;
    private final SpillColumn cpuTime;
    private final SpillColumn cpuCount;
    private int maxThreadFrame = -1;

    @SuppressWarnings("unchecked")
    private final List<String>[] problems = new List[TableRecord.TABLE_COUNT];
    private final long[] problemCounts = new long[TableRecord.TABLE_COUNT];

    SpilledTables(Path dir) throws IOException {
        this.dir = dir;
        framePresent = column("frame.present", 4);
        frameParent = column("frame.parent", 4);
        frameKey = column("frame.key", 4);
        codePointPresent = column("code_point.present", 4);
        codePointMethod = column("code_point.method", 4);
        codePointLine = column("code_point.line", 4);
        tfFlags = column("thread_frame.flags", 4);
        tfThread = column("thread_frame.thread", 4);
        tfFrame = column("thread_frame.frame", 4);
        cpuTime = column("cpu_profiling.time", 8);
        cpuCount = column("cpu_profiling.count", 8);
        for (int t = 0; t < problems.length; t++) {
            problems[t] = new ArrayList<>();
        }
    }

    private SpillColumn column(String name, int width) throws IOException {
        SpillColumn c = new SpillColumn(dir.resolve(name), width);
        columns.add(c);
        return c;
    }

    /** Remembers a table's clearing ("table_generation" record); seen before anything else is fed. */
    void cleared(TableRecord r) {
        if (r.table == TableRecord.TABLE_GENERATION && !r.deleted() && r.index >= 0
                && r.index < TableRecord.TABLE_COUNT && r.index != TableRecord.TABLE_GENERATION) {
            clearedAt[r.index] = Math.max(clearedAt[r.index], r.stamp);
        }
    }

    /** A record that the tables hold: not deleted, and not older than its table's last clearing. */
    boolean live(TableRecord r) {
        return r.stamp > 0 && r.stamp >= clearedAt[r.table];
    }

    /** The first pass: keeps what the later passes and the texts look up. */
    void load(TableRecord r) throws IOException {
        if (!live(r)) {
            return;
        }
        liveCount[r.table]++;
        if (r.index < 0) {
            return;
        }
        int i = r.index;
        switch (r.table) {
            case TableRecord.STRING:
                if (i >= strings.length) {
                    strings = Arrays.copyOf(strings, Math.max(i + 1, 2 * strings.length));
                }
                strings[i] = r.text == null ? NO_TEXT : r.text;
                stringPresent.set(i);
                break;
            case TableRecord.THREAD:
                threads.add(r);
                threadByIndex.put(r.intField(2), r);
                break;
            case TableRecord.METHOD:
                if (i >= methods.length) {
                    methods = Arrays.copyOf(methods, Math.max(i + 1, 2 * methods.length));
                }
                methods[i] = new int[] {r.intField(0), r.intField(1), r.intField(2), r.intField(3), r.intField(4)};
                break;
            case TableRecord.FRAME:
                framePresent.setInt(i, 1);
                frameParent.setInt(i, r.intField(0));
                frameKey.setInt(i, r.intField(1));
                break;
            case TableRecord.CODE_POINT:
                codePointPresent.setInt(i, 1);
                codePointMethod.setInt(i, r.intField(0));
                codePointLine.setInt(i, r.intField(1));
                break;
            case TableRecord.THREAD_FRAME:
                tfFlags.setInt(i, tfFlags.getInt(i) | TF_RECORD);
                tfThread.setInt(i, r.intField(0));
                tfFrame.setInt(i, r.intField(1));
                maxThreadFrame = Math.max(maxThreadFrame, i);
                break;
            case TableRecord.CPU_PROFILING:
                tfFlags.setInt(i, tfFlags.getInt(i) | TF_CPU);
                cpuTime.setLong(i, r.longField(0));
                cpuCount.setLong(i, r.longField(1));
                maxThreadFrame = Math.max(maxThreadFrame, i);
                break;
            default:
                break;
        }
    }

    /** The text of a string id; "" for 0, null when the id does not resolve. */
    String string(long id) {
        if (id == 0) {
            return "";
        }
        if (id < 0 || id >= strings.length || !stringPresent.get((int) id)) {
            return null;
        }
        Object text = strings[(int) id];
        return text == NO_TEXT ? "" : (String) text;
    }

    private int[] method(int id) {
        return id >= 0 && id < methods.length ? methods[id] : null;
    }

    private boolean framePresent(long frame) {
        return frame >= 0 && frame <= Integer.MAX_VALUE && framePresent.getInt((int) frame) != 0;
    }

    /** The method id of a frame key. */
    int methodOfKey(long key) {
        int point = TableRecord.codePointOfKey(key);
        if (point < 0) {
            return TableRecord.methodInKey(key);
        }
        return codePointPresent.getInt(point) == 0 ? -1 : codePointMethod.getInt(point);
    }

    /** The line of a frame key (0: none). */
    int lineOfKey(long key) {
        int point = TableRecord.codePointOfKey(key);
        if (point < 0) {
            return TableRecord.lineInKey(key);
        }
        return codePointPresent.getInt(point) == 0 ? -1 : codePointLine.getInt(point);
    }

    /** "class.name(parameters)" of a method id. */
    String methodText(int methodId) {
        String text = methodTexts.get(methodId);
        if (text == null) {
            int[] m = method(methodId);
            if (m == null) {
                return "<method #" + methodId + ">";
            }
            String cls = string(m[2]);
            text = (cls == null || cls.isEmpty() ? "" : cls + ".") + string(m[0]) + string(m[1]);
            methodTexts.put(methodId, text);
        }
        return text;
    }

    /** A frame as the call tree prints it: the method and the line of its call site. */
    String frameText(int frame) {
        if (!framePresent(frame)) {
            return "<frame #" + frame + ">";
        }
        long key = frameKey.getInt(frame) & 0xFFFFFFFFL;
        int method = methodOfKey(key);
        int line = lineOfKey(key);
        int[] m = method(method);
        if (m != null && "<<own>>".equals(string(m[0]))) {
            return "<<own>> line " + line;
        }
        return methodText(method) + (line > 0 ? " :" + line : "");
    }

    private void problem(int table, String text) {
        if (problemCounts[table]++ < PROBLEM_LINES) {
            problems[table].add(text);
        }
    }

    private void strings(TableRecord r, int... fields) {
        for (int f : fields) {
            if (string(r.fields[f]) == null) {
                problem(r.table, TableRecord.TABLE_NAMES[r.table] + " #" + r.index + ": string " + r.fields[f]
                        + " does not resolve");
            }
        }
    }

    private void frames(TableRecord r, long... frames) {
        for (long f : frames) {
            if (f > 0 && !framePresent(f)) {
                problem(r.table, TableRecord.TABLE_NAMES[r.table] + " #" + r.index + ": frame " + f
                        + " does not resolve");
            }
        }
    }

    /** After the first pass: the checks of the threads, methods and texts, which the heap holds. */
    void checkLoaded() {
        for (TableRecord r : threads) {
            strings(r, 0, 1);
        }
        Set<String> keys = new HashSet<>();
        for (int i = 0; i < methods.length; i++) {
            int[] m = methods[i];
            if (m == null) {
                continue;
            }
            for (int f = 0; f < 5; f++) {
                if (string(m[f]) == null) {
                    problem(TableRecord.METHOD, "method #" + i + ": string " + m[f] + " does not resolve");
                }
            }
            if (!keys.add(m[0] + "/" + m[1] + "/" + m[2] + "/" + m[3] + "/" + m[4])) {
                problem(TableRecord.METHOD, "method #" + i + " twice: " + methodText(i));
            }
        }
        keys = null;
        Set<String> texts = new HashSet<>();
        for (int i = stringPresent.nextSetBit(0); i >= 0; i = stringPresent.nextSetBit(i + 1)) {
            Object text = strings[i];
            if (text != NO_TEXT && !texts.add((String) text)) {
                problem(TableRecord.STRING, "string #" + i + " twice: " + text);
            }
        }
    }

    /** The second pass: every reference between records that does not resolve. */
    void check(TableRecord r) {
        if (!live(r)) {
            return;
        }
        switch (r.table) {
            case TableRecord.FRAME:
                if (r.index == 0) {
                    return;
                }
                frames(r, r.fields[0], r.fields[2], r.fields[3]);
                if (method(methodOfKey(r.fields[1])) == null) {
                    problem(r.table, "frame #" + r.index + ": key " + Long.toHexString(r.fields[1])
                            + " names no method");
                }
                break;
            case TableRecord.THREAD_FRAME:
                frames(r, r.fields[1]);
                break;
            case TableRecord.CPU_PROFILING:
            case TableRecord.ALLOC_INFO:
                if (r.index < 0 || (tfFlags.getInt(r.index) & TF_RECORD) == 0) {
                    problem(r.table, TableRecord.TABLE_NAMES[r.table] + " #" + r.index + ": no thread_frame record");
                }
                break;
            case TableRecord.CODE_POINT:
                if (method(r.intField(0)) == null) {
                    problem(r.table, "code_point #" + r.index + ": no method " + r.fields[0]);
                }
                break;
            case TableRecord.PROPERTIES:
            case TableRecord.SNAPSHOT:
            case TableRecord.GENERATION:
                strings(r, 0);
                break;
            case TableRecord.MONITOR:
                frames(r, r.fields[1]);
                break;
            case TableRecord.EXCEPTION:
                frames(r, r.fields[1], r.fields[2]);
                strings(r, 3);
                break;
            default:
                break;
        }
    }

    long problemCount() {
        long n = 0;
        for (long c : problemCounts) {
            n += c;
        }
        return n;
    }

    /** The problem lines in the order of the checks, with a line for those not shown. */
    void appendProblems(Appendable out) throws IOException {
        for (int t : CHECK_ORDER) {
            for (String p : problems[t]) {
                out.append("problem: ").append(p).append('\n');
            }
            if (problemCounts[t] > PROBLEM_LINES) {
                out.append("problem: ").append(String.valueOf(problemCounts[t] - PROBLEM_LINES))
                        .append(" more in table ").append(TableRecord.TABLE_NAMES[t]).append('\n');
            }
        }
    }

    /** The call tree of one thread: its nodes are a run of the node columns, its root the first. */
    static final class ThreadTree {
        final String name;
        final int serial;
        final int root;
        long totalNs;

        ThreadTree(String name, int serial, int root) {
            this.name = name;
            this.serial = serial;
            this.root = root;
        }
    }

    private SpillColumn nodeFrame;
    private SpillColumn nodeParent;
    private SpillColumn nodeFirst;
    private SpillColumn nodeLast;
    private SpillColumn nodeNext;
    private SpillColumn nodeTime;
    private SpillColumn nodeCount;
    private SpillColumn nodeOfFrame;
    private int nodes;
    private int threadFirstNode;
    private int walk;
    private int[] chain = new int[64];

    /**
     * The CPU times as one call tree per thread, children by time (the
     * busiest first, ties in the order the frames were met), threads by
     * total time: every "cpu_profiling" record is the inclusive time and
     * count of the (thread, frame) pair of its "thread_frame" record.
     */
    List<ThreadTree> callTrees() throws IOException {
        nodeFrame = column("node.frame", 4);
        nodeParent = column("node.parent", 4);
        nodeFirst = column("node.first", 4);
        nodeLast = column("node.last", 4);
        nodeNext = column("node.next", 4);
        nodeTime = column("node.time", 8);
        nodeCount = column("node.count", 8);
        nodeOfFrame = column("node.of_frame", 4);
        SpillColumn order = column("node.order", 4);
        TreeMap<Integer, int[]> perThread = new TreeMap<>();
        for (int i = 0; i <= maxThreadFrame; i++) {
            if (tfFlags.getInt(i) == (TF_RECORD | TF_CPU)) {
                perThread.computeIfAbsent(tfThread.getInt(i), k -> new int[2])[0]++;
            }
        }
        int start = 0;
        for (int[] run : perThread.values()) {
            run[1] = start;
            start += run[0];
        }
        for (int i = 0; i <= maxThreadFrame; i++) {
            if (tfFlags.getInt(i) == (TF_RECORD | TF_CPU)) {
                order.setInt(perThread.get(tfThread.getInt(i))[1]++, i);
            }
        }
        List<ThreadTree> trees = new ArrayList<>();
        int k = 0;
        for (Map.Entry<Integer, int[]> e : perThread.entrySet()) {
            TableRecord t = threadByIndex.get(e.getKey());
            String name = t == null ? "<thread index " + e.getKey() + ">" : string(t.fields[0]);
            threadFirstNode = nodes;
            ThreadTree tree = new ThreadTree(name == null ? "?" : name, t == null ? 0 : t.intField(3),
                    newNode(0, -1));
            for (int end = e.getValue()[1]; k < end; k++) {
                int tf = order.getInt(k);
                int node = nodeOf(tree.root, tfFrame.getInt(tf));
                nodeTime.setLong(node, nodeTime.getLong(node) + cpuTime.getLong(tf));
                nodeCount.setLong(node, nodeCount.getLong(node) + cpuCount.getLong(tf));
            }
            trees.add(tree);
        }
        for (int n = 0; n < nodes; n++) {
            int first = nodeFirst.getInt(n);
            if (first >= 0 && nodeNext.getInt(first) >= 0) {
                nodeFirst.setInt(n, sorted(first));
            }
        }
        for (ThreadTree t : trees) {
            for (int c = first(t.root); c >= 0; c = next(c)) {
                t.totalNs += timeNs(c);
            }
        }
        trees.sort(Comparator.comparingLong((ThreadTree t) -> t.totalNs).reversed());
        return trees;
    }

    private int newNode(int frame, int parent) throws IOException {
        int id = nodes++;
        nodeFrame.setInt(id, frame);
        nodeParent.setInt(id, parent);
        nodeFirst.setInt(id, -1);
        nodeLast.setInt(id, -1);
        nodeNext.setInt(id, -1);
        if (parent >= 0) {
            int last = nodeLast.getInt(parent);
            if (last < 0) {
                nodeFirst.setInt(parent, id);
            } else {
                nodeNext.setInt(last, id);
            }
            nodeLast.setInt(parent, id);
        }
        return id;
    }

    /** The node of a frame in the current thread's tree, or -1. */
    private int lookup(int frame) {
        if (frame < 0) {
            return -1;
        }
        int id = nodeOfFrame.getInt(frame);
        return id >= threadFirstNode && id < nodes && nodeFrame.getInt(id) == frame ? id : -1;
    }

    /** The node of a frame, made with the nodes of its ancestors that the tree lacks. */
    private int nodeOf(int root, int frame) throws IOException {
        if (frame == 0) {
            return root;
        }
        int found = lookup(frame);
        if (found >= 0) {
            return found;
        }
        int mark = -2 - walk++;
        int depth = 0;
        int parentNode;
        for (int f = frame;;) {
            if (depth == chain.length) {
                chain = Arrays.copyOf(chain, 2 * depth);
            }
            chain[depth++] = f;
            if (f >= 0) {
                nodeOfFrame.setInt(f, mark);
            }
            int p = framePresent(f) ? Math.max(frameParent.getInt(f), 0) : 0;
            if (p == 0) {
                parentNode = root;
                break;
            }
            int id = lookup(p);
            if (id >= 0) {
                parentNode = id;
                break;
            }
            if (nodeOfFrame.getInt(p) == mark) {
                // The parent links loop: the rest of the path hangs at the root.
                parentNode = root;
                break;
            }
            f = p;
        }
        while (depth > 0) {
            int f = chain[--depth];
            parentNode = newNode(f, parentNode);
            if (f >= 0) {
                nodeOfFrame.setInt(f, parentNode);
            }
        }
        return parentNode;
    }

    /** Sorts a sibling list by time, the busiest first, keeping the order of equal times. */
    private int sorted(int head) throws IOException {
        if (head < 0 || next(head) < 0) {
            return head;
        }
        int slow = head;
        for (int fast = next(head); fast >= 0 && next(fast) >= 0; fast = next(next(fast))) {
            slow = next(slow);
        }
        int second = next(slow);
        nodeNext.setInt(slow, -1);
        int a = sorted(head);
        int b = sorted(second);
        int first = -1;
        int tail = -1;
        while (a >= 0 && b >= 0) {
            int pick;
            if (timeNs(a) >= timeNs(b)) {
                pick = a;
                a = next(a);
            } else {
                pick = b;
                b = next(b);
            }
            if (tail < 0) {
                first = pick;
            } else {
                nodeNext.setInt(tail, pick);
            }
            tail = pick;
        }
        nodeNext.setInt(tail, a >= 0 ? a : b);
        return first;
    }

    int first(int node) {
        return nodeFirst.getInt(node);
    }

    int next(int node) {
        return nodeNext.getInt(node);
    }

    int parent(int node) {
        return nodeParent.getInt(node);
    }

    long timeNs(int node) {
        return nodeTime.getLong(node);
    }

    long count(int node) {
        return nodeCount.getLong(node);
    }

    String nodeText(int node) {
        return frameText(nodeFrame.getInt(node));
    }

    @Override
    public void close() throws IOException {
        for (SpillColumn c : columns) {
            c.close();
        }
    }
}
