package zortest;

import java.util.function.IntSupplier;

// Known stacks for the native stack conversions: capture() is a native of
// the test binary that converts the calling thread's stack; each caller
// also keeps the JVM's own view of the same stack for comparison.
public final class StackFixture {
    private static volatile StackTraceElement[] seen;

    private StackFixture() {}

    private static native int capture();

    private static int inner() {
        seen = new Throwable().getStackTrace(); return capture();
    }

    private static int $$ZOR$$hidden() {
        return inner();
    }

    public static int outer() {
        return $$ZOR$$hidden();
    }

    public static int viaLambda() {
        IntSupplier s = () -> inner();
        return s.getAsInt();
    }

    // "class.method:line" of every frame the JVM reported, innermost first.
    public static String[] seenFrames() {
        StackTraceElement[] trace = seen;
        String[] out = new String[trace.length];
        for (int i = 0; i < trace.length; i++) {
            out[i] = trace[i].getClassName() + "." + trace[i].getMethodName() + ":" + trace[i].getLineNumber();
        }
        return out;
    }
}
