package com.zorvane.testprogs;

import com.zorvane.runtime.CallTrees;
import com.zorvane.runtime.Callback;
import com.zorvane.runtime.ProfileTables;
import com.zorvane.runtime.TableRecord;
import com.zorvane.runtime.TableStream;

/**
 * Traced methods left by exceptions, then the call trees read back from the
 * agent's tables: a method that burns in a callee and then throws (caught by
 * its caller), a throw through four frames caught at each depth in turn, a
 * throw caught, wrapped and thrown again, throws caught in the throwing
 * method between its calls, and threads ended by an exception nobody
 * catches. Prints "key=value" facts:
 *
 *   over.parent     frames (of any thread) charged less than one of their children
 *   over.children   frames charged less than their children together
 *   thrower.count, thrower.ns, thrower.burn.ns   the method that burns then
 *                   throws: its count and time, the time of its burn
 *   (counts and times are summed over the frames of a method in the thread)
 *   deep.counts     counts of the four frames of the deep throw
 *   rethrow.counts, self.count
 *   uncaught        per ended thread: u2's count/time/time of its burn
 *
 * Arguments: [start SETTINGS] (CPU tracing started here with the settings
 * text, '|' for new lines). -Dtraced.trees=true prints every thread's tree.
 */
public final class TracedExceptions {
    static final int THROWS = 2000;
    static final int DEEP = 300;
    static final int RETHROWS = 300;
    static final int SELF = 300;
    static final int UNCAUGHT_THREADS = 3;
    static final int BURN = 2000;

    static volatile long sink;

    private TracedExceptions() {
    }

    static final class DeepException extends RuntimeException {
        final int depth;

        DeepException(int depth) {
            super("depth " + depth);
            this.depth = depth;
        }
    }

    static final class Scenes {
        private Scenes() {
        }

        static void burn(int rounds) {
            long s = sink;
            for (int i = 0; i < rounds; i++) {
                s += (s ^ i) % 7 + i;
            }
            sink = s;
        }

        static void thrower(int i) {
            burn(BURN);
            if (i >= 0) {
                throw new IllegalStateException("thrower");
            }
        }

        static int catcher() {
            int caught = 0;
            for (int i = 0; i < THROWS; i++) {
                try {
                    thrower(i);
                } catch (IllegalStateException e) {
                    caught++;
                }
            }
            return caught;
        }

        static void d1(int i) {
            try {
                d2(i);
            } catch (DeepException e) {
                if (e.depth != 1) {
                    throw e;
                }
            }
        }

        static void d2(int i) {
            try {
                d3(i);
            } catch (DeepException e) {
                if (e.depth != 2) {
                    throw e;
                }
            }
        }

        static void d3(int i) {
            try {
                d4(i);
            } catch (DeepException e) {
                if (e.depth != 3) {
                    throw e;
                }
            }
        }

        static void d4(int i) {
            burn(BURN);
            throw new DeepException(1 + i % 3);
        }

        static void deep() {
            for (int i = 0; i < DEEP; i++) {
                d1(i);
            }
        }

        static void r1() {
            for (int i = 0; i < RETHROWS; i++) {
                try {
                    r2(i);
                } catch (RuntimeException e) {
                    sink += e.getCause() == null ? 0 : 1;
                }
            }
        }

        static void r2(int i) {
            try {
                r3(i);
            } catch (IllegalStateException e) {
                burn(BURN);
                throw new RuntimeException(e);
            }
        }

        static void r3(int i) {
            burn(BURN);
            if (i >= 0) {
                throw new IllegalStateException("r3");
            }
        }

        static void selfCatch() {
            for (int i = 0; i < SELF; i++) {
                burn(BURN);
                try {
                    throw new IllegalStateException("self");
                } catch (IllegalStateException e) {
                    sink++;
                }
                burn(BURN);
            }
        }

        static void u1() {
            u2();
        }

        static void u2() {
            burn(BURN * 50);
            throw new IllegalStateException("nobody catches this");
        }
    }

    public static void main(String[] args) throws Exception {
        if (args.length > 1 && args[0].equals("start")) {
            String refusal = Callback.startCpuProfiling(12, args[1].replace('|', '\n'));
            System.out.println("start=" + (refusal == null ? "ok" : refusal));
        }
        System.out.println("caught=" + Scenes.catcher());
        Scenes.deep();
        Scenes.r1();
        Scenes.selfCatch();
        for (int k = 0; k < UNCAUGHT_THREADS; k++) {
            Thread t = new Thread(Scenes::u1, "uncaught-" + k);
            t.setUncaughtExceptionHandler((thread, e) -> sink++);
            t.start();
            t.join();
        }
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            System.out.println("stream.problems=" + stream.tables.integrityProblems().size());
            facts(stream.tables);
        }
    }

    // ---- facts from the tables ----

    static final String CLASS = "com.zorvane.testprogs.TracedExceptions$Scenes";

    static boolean isMethod(ProfileTables tables, int frame, String name) {
        TableRecord m = tables.methodOfFrame(frame);
        return m != null && CLASS.equals(tables.string(m.fields[2])) && name.equals(tables.string(m.fields[0]));
    }

    static int overParent;
    static int overChildren;
    static final StringBuilder overText = new StringBuilder();

    static void check(CallTrees trees, CallTrees.ThreadTree t, CallTrees.Node node) {
        long children = 0;
        for (CallTrees.Node c : node.children) {
            children += c.timeNs;
            if (node.frame != 0 && c.timeNs > node.timeNs) {
                overParent++;
                overText.append(t.name).append(": ").append(trees.frameText(c)).append(' ').append(c.timeNs)
                        .append(" > ").append(trees.frameText(node)).append(' ').append(node.timeNs).append('\n');
            }
            check(trees, t, c);
        }
        if (node.frame != 0 && children > node.timeNs) {
            overChildren++;
        }
    }

    /** {count, time} of the frames of name below node, and the time of their callees of callee ("" none). */
    static long[] sumOf(ProfileTables tables, CallTrees.Node node, String name, String callee) {
        long[] sum = new long[3];
        addUp(tables, node, name, callee, sum);
        return sum;
    }

    static void addUp(ProfileTables tables, CallTrees.Node node, String name, String callee, long[] sum) {
        for (CallTrees.Node c : node.children) {
            if (isMethod(tables, c.frame, name)) {
                sum[0] += c.count;
                sum[1] += c.timeNs;
                for (CallTrees.Node below : c.children) {
                    sum[2] += isMethod(tables, below.frame, callee) ? below.timeNs : 0;
                }
            }
            addUp(tables, c, name, callee, sum);
        }
    }

    static String counts(ProfileTables tables, CallTrees.ThreadTree t, String... names) {
        StringBuilder out = new StringBuilder();
        for (String name : names) {
            out.append(out.length() == 0 ? "" : ",").append(t == null ? -1 : sumOf(tables, t.root, name, "")[0]);
        }
        return out.toString();
    }

    static void facts(ProfileTables tables) {
        CallTrees trees = new CallTrees(tables);
        for (CallTrees.ThreadTree t : trees.threads()) {
            check(trees, t, t.root);
        }
        System.out.println("over.parent=" + overParent);
        System.out.println("over.children=" + overChildren);
        System.out.print(overText);
        CallTrees.ThreadTree main = trees.thread("main");
        long[] thrower = main == null ? new long[] {-1, -1, -1} : sumOf(tables, main.root, "thrower", "burn");
        System.out.println("thrower.count=" + thrower[0]);
        System.out.println("thrower.ns=" + thrower[1]);
        System.out.println("thrower.burn.ns=" + thrower[2]);
        System.out.println("deep.counts=" + counts(tables, main, "d1", "d2", "d3", "d4"));
        System.out.println("rethrow.counts=" + counts(tables, main, "r1", "r2", "r3"));
        System.out.println("self.count=" + counts(tables, main, "selfCatch"));
        StringBuilder uncaught = new StringBuilder();
        for (int k = 0; k < UNCAUGHT_THREADS; k++) {
            CallTrees.ThreadTree t = trees.thread("uncaught-" + k);
            long[] u2 = t == null ? new long[] {-1, -1, -1} : sumOf(tables, t.root, "u2", "burn");
            uncaught.append(k == 0 ? "" : ",").append(u2[0]).append('/').append(u2[1]).append('/').append(u2[2]);
        }
        System.out.println("uncaught=" + uncaught);
        if (Boolean.getBoolean("traced.trees")) {
            System.out.print(trees.treesText());
        }
    }
}
