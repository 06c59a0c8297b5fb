package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.util.Arrays;
import java.util.concurrent.CompletableFuture;

/**
 * Run under the agent: how soon the end of a child process is known, through
 * the agent's process-exit listener (polling getExitedProcesses) and through
 * the JDK's Process.onExit(), side by side for the same children. Each child
 * (cat) ends when its standard input is closed; both latencies run from that
 * moment. Argument: the number of children (after 10 for warming up).
 */
public final class ExitLatency {
    public static void main(String[] args) throws Exception {
        int count = args.length > 0 ? Integer.parseInt(args[0]) : 100;
        long[] agent = new long[count];
        long[] jdk = new long[count];
        for (int round = -10; round < count; round++) {
            Process child = new ProcessBuilder("cat").redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
            int id = 100000 + round;
            Callback.registerProcessExitListener(child.pid(), id);
            long[] jdkEnd = new long[1];
            CompletableFuture<Void> done = child.onExit().thenRun(() -> jdkEnd[0] = System.nanoTime());
            Thread.sleep(5);
            long start = System.nanoTime();
            child.getOutputStream().close();
            long agentEnd = 0;
            while (agentEnd == 0) {
                int[] exited = Callback.getExitedProcesses();
                if (exited != null && exited[0] == id) {
                    agentEnd = System.nanoTime();
                } else {
                    Thread.onSpinWait();
                }
            }
            done.get();
            if (round >= 0) {
                agent[round] = agentEnd - start;
                jdk[round] = jdkEnd[0] - start;
            }
        }
        Arrays.sort(agent);
        Arrays.sort(jdk);
        long agentMedian = agent[count / 2];
        long jdkMedian = jdk[count / 2];
        System.out.printf("children %d%n", count);
        System.out.printf("agent listener: median %.1f us, p90 %.1f us%n", agentMedian / 1e3, agent[count * 9 / 10] / 1e3);
        System.out.printf("Process.onExit: median %.1f us, p90 %.1f us%n", jdkMedian / 1e3, jdk[count * 9 / 10] / 1e3);
        System.out.printf("median ratio agent/onExit: %.2f%n", (double) agentMedian / jdkMedian);
    }
}
