package com.zorvane.testprogs;

import java.io.Serializable;

/**
 * The methods the test probes watch, one per callback and parameter kind,
 * and a run over all of them that prints what each call gave. Run
 * "ProbeTargets" and compare with the lines the probes print.
 */
public class ProbeTargets {
    public final int x;

    public ProbeTargets(int x) {
        super();
        if (x < 0) {
            throw new IllegalArgumentException("negative " + x);
        }
        this.x = x;
    }

    public ProbeTargets() {
        this(5);
    }

    /** A new instance of this very class made before the this() call. */
    public ProbeTargets(String text) {
        this(new ProbeTargets(text.length()).x + 1);
    }

    /** Writes its first parameter before returning it. */
    public static int add(int a, int b) {
        a = a + b;
        return a;
    }

    public String greet(String who, long times) {
        return "hello " + who + " x" + times;
    }

    public static String fail(String why) {
        throw new IllegalStateException(why);
    }

    public static int twice(int v) {
        return 2 * v;
    }

    public static String risky(String what) {
        if (what.isEmpty()) {
            throw new IllegalArgumentException("empty");
        }
        return "fine " + what;
    }

    public static int riskyInt(int v) {
        if (v < 0) {
            throw new ArithmeticException("below zero");
        }
        return v + 1;
    }

    public static String describe(String name, int count) {
        return name + "#" + count;
    }

    public static void convert(short s, float f, boolean z, String str, long l) {
    }

    public static String pick(int k) {
        switch (k) {
            case 0:
                return "zero";
            case 1:
                return "one";
            case 2:
                return "two";
            default:
                return "many";
        }
    }

    public static class Task implements Runnable {
        public void run() {
        }
    }

    public static class SubTask extends Task {
        public void runLater() {
        }
    }

    public static class Base {
    }

    public static class NotTask extends Base implements Serializable {
        public void runLater() {
        }
    }

    static void call(String what, Call c) {
        try {
            System.out.println("call " + what + " = " + c.run());
        } catch (Throwable t) {
            System.out.println("call " + what + " threw " + t);
        }
    }

    interface Call {
        Object run() throws Throwable;
    }

    public static void runAll() {
        call("add(2, 3)", () -> add(2, 3));
        call("greet(world, 7)", () -> new ProbeTargets(1).greet("world", 7));
        call("fail(boom)", () -> fail("boom"));
        call("twice(4)", () -> twice(4));
        call("risky(ok)", () -> risky("ok"));
        call("risky()", () -> risky(""));
        call("riskyInt(1)", () -> riskyInt(1));
        call("riskyInt(-1)", () -> riskyInt(-1));
        call("describe(box, 3)", () -> describe("box", 3));
        call("convert", () -> {
            convert((short) -7, 1.5f, true, "text", 1L << 40);
            return "done";
        });
        call("pick(1)", () -> pick(1));
        call("pick(9)", () -> pick(9));
        call("new ProbeTargets()", () -> new ProbeTargets().x);
        call("new ProbeTargets(abc)", () -> new ProbeTargets("abc").x);
        call("new ProbeTargets(-1)", () -> new ProbeTargets(-1).x);
        call("Task.run", () -> {
            new Task().run();
            new SubTask().runLater();
            new NotTask().runLater();
            return "done";
        });
    }

    public static void main(String[] args) {
        runAll();
    }
}
