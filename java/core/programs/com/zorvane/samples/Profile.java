package com.zorvane.samples;

import com.zorvane.runtime.Callback;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.Arrays;

/**
 * Runs an unmodified program under CPU sampling: {@code Profile <main class>
 * args...}. Sampling is started here when the agent's options did not start
 * it. With {@code -Dzorvane.runtime.tablesOnExit=<file>} the agent's runtime
 * writes the decoded tables and call trees there when the JVM exits (also
 * when the program ends it with System.exit).
 */
public final class Profile {
    private Profile() {
    }

    public static void main(String[] args) throws Throwable {
        if (args.length == 0) {
            System.err.println("usage: Profile <main class> [args...]");
            System.exit(2);
        }
        if ((Callback.getStatus() & 0x4) == 0) {
            String refusal = Callback.startCpuProfiling(4, null);
            if (refusal != null) {
                System.err.println(refusal);
            }
        }
        Class<?> main = Class.forName(args[0], true, ClassLoader.getSystemClassLoader());
        Method entry = main.getMethod("main", String[].class);
        try {
            entry.invoke(null, (Object) Arrays.copyOfRange(args, 1, args.length));
        } catch (InvocationTargetException e) {
            throw e.getCause();
        }
    }
}
