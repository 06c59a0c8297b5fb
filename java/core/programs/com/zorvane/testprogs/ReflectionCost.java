package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.lang.reflect.Field;
import java.lang.reflect.Method;

/**
 * Run under the agent: the cost of one use of the reflection natives of
 * Callback (a field read, a static object read, a call without arguments)
 * beside the same use through java.lang.reflect with access checks turned
 * off, in one JVM. Prints "<use> native=<ns> reflect=<ns> ratio=<x>" per use,
 * the median of several rounds. Argument: the calls per round (default
 * 2,000,000).
 */
public final class ReflectionCost {
    private int number = 3;
    private static String text = "text";

    private Object self() {
        return this;
    }

    interface Use {
        long run(int n) throws Exception;
    }

    static long nsPerCall(Use use, int n) throws Exception {
        long[] rounds = new long[7];
        use.run(n / 4);
        for (int r = 0; r < rounds.length; r++) {
            long start = System.nanoTime();
            use.run(n);
            rounds[r] = System.nanoTime() - start;
        }
        java.util.Arrays.sort(rounds);
        return Math.max(1, rounds[rounds.length / 2] / n);
    }

    static long sink;

    public static void main(String[] args) throws Exception {
        int n = args.length > 0 ? Integer.parseInt(args[0]) : 2000000;
        Class<?> c = ReflectionCost.class;
        ReflectionCost target = new ReflectionCost();
        long numberId = Callback.getFieldId(c, "number", "I", false);
        long textId = Callback.getFieldId(c, "text", "Ljava/lang/String;", true);
        long selfId = Callback.getMethodID(c, "self", "()Ljava/lang/Object;", false);
        Field numberField = c.getDeclaredField("number");
        Field textField = c.getDeclaredField("text");
        Method selfMethod = c.getDeclaredMethod("self");
        numberField.setAccessible(true);
        textField.setAccessible(true);
        selfMethod.setAccessible(true);

        Use[][] uses = {
            {k -> {
                long s = 0;
                for (int i = 0; i < k; i++) s += Callback.getFieldIntValue(c, target, numberId);
                return s;
            }, k -> {
                long s = 0;
                for (int i = 0; i < k; i++) s += numberField.getInt(target);
                return s;
            }},
            {k -> {
                long s = 0;
                for (int i = 0; i < k; i++) s += Callback.getFieldObjectValue(c, null, textId).hashCode();
                return s;
            }, k -> {
                long s = 0;
                for (int i = 0; i < k; i++) s += textField.get(null).hashCode();
                return s;
            }},
            {k -> {
                long s = 0;
                for (int i = 0; i < k; i++) s += Callback.callObjectMethod0(c, target, selfId).hashCode();
                return s;
            }, k -> {
                long s = 0;
                for (int i = 0; i < k; i++) s += selfMethod.invoke(target).hashCode();
                return s;
            }},
        };
        String[] names = {"instance int read", "static object read", "call without arguments"};
        for (int u = 0; u < uses.length; u++) {
            long nativeNs = nsPerCall(uses[u][0], n);
            long reflectNs = nsPerCall(uses[u][1], n);
            System.out.printf("%s native=%d reflect=%d ratio=%.2f%n", names[u], nativeNs, reflectNs,
                    (double) nativeNs / reflectNs);
        }
    }
}
