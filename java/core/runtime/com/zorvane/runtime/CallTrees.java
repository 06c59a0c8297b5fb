package com.zorvane.runtime;

import java.util.ArrayList;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;

/**
 * The CPU times of the tables as one call tree per thread: every
 * "cpu_profiling" record is the inclusive time and count of one (thread,
 * frame) pair of its "thread_frame" record, and the frames link to their
 * parents in "frame".
 */
public final class CallTrees {
    /** One frame of a thread's tree. */
    public static final class Node {
        public final int frame;
        public long timeNs;
        public long count;
        public final List<Node> children = new ArrayList<>();

        Node(int frame) {
            this.frame = frame;
        }
    }

    /** The tree of one thread: the root (frame 0) and its thread record. */
    public static final class ThreadTree {
        public final String name;
        public final int serial;
        public final Node root = new Node(0);
        final Map<Integer, Node> nodes = new HashMap<>();

        ThreadTree(String name, int serial) {
            this.name = name;
            this.serial = serial;
            nodes.put(0, root);
        }

        /** The total time: the sum of the outermost frames. */
        public long totalNs() {
            long sum = 0;
            for (Node n : root.children) {
                sum += n.timeNs;
            }
            return sum;
        }

        public Node node(int frame) {
            return nodes.get(frame);
        }

        /** The frames of the thread's tree. */
        public java.util.Set<Integer> frames() {
            return nodes.keySet();
        }
    }

    private final ProfileTables tables;
    private final List<ThreadTree> threads = new ArrayList<>();

    public CallTrees(ProfileTables tables) {
        this.tables = tables;
        Map<Integer, TableRecord> byIndex = tables.threadsByIndex();
        Map<Integer, ThreadTree> trees = new TreeMap<>();
        for (TableRecord cpu : tables.table(TableRecord.CPU_PROFILING).values()) {
            TableRecord tf = tables.get(TableRecord.THREAD_FRAME, cpu.index);
            if (tf == null) {
                continue;
            }
            int threadIndex = tf.intField(0);
            ThreadTree tree = trees.get(threadIndex);
            if (tree == null) {
                TableRecord t = byIndex.get(threadIndex);
                String name = t == null ? "<thread index " + threadIndex + ">" : tables.string(t.fields[0]);
                tree = new ThreadTree(name == null ? "?" : name, t == null ? 0 : t.intField(3));
                trees.put(threadIndex, tree);
            }
            Node node = nodeOf(tree, tf.intField(1));
            node.timeNs += cpu.longField(0);
            node.count += cpu.longField(1);
        }
        threads.addAll(trees.values());
        for (ThreadTree t : threads) {
            sort(t.root);
        }
        threads.sort(Comparator.comparingLong(ThreadTree::totalNs).reversed());
    }

    private Node nodeOf(ThreadTree tree, int frame) {
        Node node = tree.nodes.get(frame);
        if (node != null) {
            return node;
        }
        node = new Node(frame);
        tree.nodes.put(frame, node);
        TableRecord f = tables.get(TableRecord.FRAME, frame);
        int parent = f == null ? 0 : Math.max(f.intField(0), 0);
        nodeOf(tree, parent).children.add(node);
        return node;
    }

    private static void sort(Node node) {
        node.children.sort(Comparator.comparingLong((Node n) -> n.timeNs).reversed());
        for (Node c : node.children) {
            sort(c);
        }
    }

    /** Threads by total time, the busiest first. */
    public List<ThreadTree> threads() {
        return threads;
    }

    public ThreadTree thread(String name) {
        for (ThreadTree t : threads) {
            if (t.name.equals(name)) {
                return t;
            }
        }
        return null;
    }

    public String frameText(Node node) {
        return tables.frameText(node.frame);
    }

    /** The tree of every thread, children by time; frames without time or calls are left out. */
    public String treesText() {
        StringBuilder out = new StringBuilder();
        for (ThreadTree t : threads) {
            out.append("thread \"").append(t.name).append("\" (serial ").append(t.serial).append("): ")
                    .append(ms(t.totalNs())).append('\n');
            for (Node n : t.root.children) {
                appendTree(out, n, 1);
            }
        }
        return out.toString();
    }

    private void appendTree(StringBuilder out, Node node, int depth) {
        if (node.timeNs == 0 && node.count == 0) {
            return;
        }
        for (int i = 0; i < depth; i++) {
            out.append("  ");
        }
        out.append(ms(node.timeNs)).append("  ").append(frameText(node));
        if (node.count != 0) {
            out.append("  (").append(node.count).append(" calls)");
        }
        out.append('\n');
        for (Node c : node.children) {
            appendTree(out, c, depth + 1);
        }
    }

    /**
     * For the busiest threads (at most maxThreads, only those with time): the
     * path that always follows the child with the most time.
     */
    public String hottestPathsText(int maxThreads) {
        StringBuilder out = new StringBuilder();
        int shown = 0;
        for (ThreadTree t : threads) {
            if (shown++ == maxThreads || t.totalNs() == 0) {
                break;
            }
            out.append("thread \"").append(t.name).append("\": ").append(ms(t.totalNs())).append('\n');
            Node node = t.root;
            int depth = 1;
            while (!node.children.isEmpty()) {
                node = node.children.get(0);
                for (int i = 0; i < depth; i++) {
                    out.append("  ");
                }
                out.append(ms(node.timeNs)).append("  ").append(frameText(node)).append('\n');
                depth++;
            }
        }
        return out.toString();
    }

    /**
     * ns as milliseconds with three decimals (rounded half up), right-aligned
     * in ten characters, then " ms": what "%10.3f ms" makes of ns / 1e6,
     * without the formatter's cost (the text of a big profile has millions).
     */
    static String ms(long ns) {
        if (ns < 0 || ns > 999_999_999_999_999L) {
            return String.format((java.util.Locale) null, "%10.3f ms", ns / 1e6);
        }
        long us = ns / 1000 + (ns % 1000 >= 500 ? 1 : 0);
        char[] digits = new char[24];
        int at = digits.length;
        for (int i = 0; i < 3; i++) {
            digits[--at] = (char) ('0' + us % 10);
            us /= 10;
        }
        digits[--at] = '.';
        do {
            digits[--at] = (char) ('0' + us % 10);
            us /= 10;
        } while (us != 0);
        while (digits.length - at < 10) {
            digits[--at] = ' ';
        }
        return new String(digits, at, digits.length - at) + " ms";
    }
}
