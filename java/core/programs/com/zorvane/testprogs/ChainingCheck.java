package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.io.File;

/**
 * Run under the agent installed for chaining: prints the environment pairs
 * for a child ("pairs=" joined by '|'), JAVA_TOOL_OPTIONS with and without
 * the agent, then starts a child JVM (args: java executable, class path)
 * with those pairs in its environment and prints its exit code and pid.
 */
public final class ChainingCheck {
    public static void main(String[] args) throws Exception {
        String[] pairs = (String[]) Callback.dispatchNullable("d_bc_env_keys_and_values", null);
        System.out.println("pairs=" + String.join("|", pairs));
        Callback.dispatchNullable("d_setJavaToolOptionsWithAgent", null);
        System.out.println("with=" + Callback.dispatchNullable("d_get_env", new String[] {"JAVA_TOOL_OPTIONS"}));
        Callback.dispatchNullable("d_setJavaToolOptionsWithoutAgent", null);
        System.out.println("without=" + Callback.dispatchNullable("d_get_env", new String[] {"JAVA_TOOL_OPTIONS"}));

        // Java reads the environment once: the child gets the pairs through
        // the ProcessBuilder, not through this process's variables.
        ProcessBuilder builder = new ProcessBuilder(args[0], "-cp", args[1], "com.zorvane.samples.Primes", "100");
        for (int i = 0; i + 1 < pairs.length; i += 2) {
            builder.environment().put(pairs[i], pairs[i + 1]);
        }
        builder.redirectErrorStream(true);
        builder.redirectOutput(new File(args[2]));
        Process child = builder.start();
        System.out.println("child_pid=" + child.pid());
        System.out.println("child_exit=" + child.waitFor());
    }
}
