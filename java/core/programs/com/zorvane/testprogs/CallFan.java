package com.zorvane.testprogs;

/**
 * A wide and deep call tree of known shape: {@code CallFan <depth> <rounds>}
 * calls {@link #top} rounds times; top and every fan method above depth 0
 * call the four fan methods a, b, c and e, so each round makes 4^L calls at
 * level L (1 to depth), each on a call path of its own. Under CPU tracing
 * every path is a frame, and every frame is called rounds times.
 */
public final class CallFan {
    static long leaves;

    private CallFan() {
    }

    static void top(int depth) {
        a(depth - 1);
        b(depth - 1);
        c(depth - 1);
        e(depth - 1);
    }

    static void a(int depth) {
        if (depth > 0) {
            top(depth);
        } else {
            leaves++;
        }
    }

    static void b(int depth) {
        if (depth > 0) {
            top(depth);
        } else {
            leaves++;
        }
    }

    static void c(int depth) {
        if (depth > 0) {
            top(depth);
        } else {
            leaves++;
        }
    }

    static void e(int depth) {
        if (depth > 0) {
            top(depth);
        } else {
            leaves++;
        }
    }

    public static void main(String[] args) {
        int depth = Integer.parseInt(args[0]);
        int rounds = Integer.parseInt(args[1]);
        for (int r = 0; r < rounds; r++) {
            top(depth);
        }
        System.out.println("leaves=" + leaves);
    }
}
