package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import com.zorvane.runtime.TableStream;

/**
 * Allocations that escape analysis can take away beside allocations it
 * cannot, under the recording of every allocation (exact stacks): after a
 * warm-up that lets the JIT compile the loop, CALLS calls make one object
 * that never leaves its method and one that is stored in a field. Prints
 * how many of each the program made and how many the agent's tables hold
 * ("key=value" facts).
 *
 * Usage: EscapingAllocations CALLS
 */
public final class EscapingAllocations {
    static volatile Object sink;

    private EscapingAllocations() {
    }

    static final class Local {
        final int x;
        final int y;

        Local(int x, int y) {
            this.x = x;
            this.y = y;
        }
    }

    static final class Kept {
        final int v;

        Kept(int v) {
            this.v = v;
        }
    }

    static int local(int i) {
        Local p = new Local(i, i + 1);
        return p.x * p.y;
    }

    static void kept(int i) {
        sink = new Kept(i);
    }

    static long round(int n) {
        long s = 0;
        for (int i = 0; i < n; i++) {
            s += local(i);
            kept(i);
        }
        return s;
    }

    public static void main(String[] args) throws Exception {
        int calls = Integer.parseInt(args[0]);
        long s = 0;
        for (int r = 0; r < 30; r++) {
            s += round(100000);
        }
        String refusal = Callback.startAllocationRecording(1, 4096, 2, null);
        System.out.println("start=" + (refusal == null ? "ok" : refusal));
        s += round(calls);
        try (TableStream stream = new TableStream()) {
            stream.write(TableStream.ALL_TABLES);
            System.out.println("made=" + calls);
            System.out.println("recorded.local=" + AllocationTables.recorded(stream.tables,
                    "com.zorvane.testprogs.EscapingAllocations$Local"::equals, (thread, site) -> true));
            System.out.println("recorded.kept=" + AllocationTables.recorded(stream.tables,
                    "com.zorvane.testprogs.EscapingAllocations$Kept"::equals, (thread, site) -> true));
        }
        System.out.println("sum=" + s);
    }
}
