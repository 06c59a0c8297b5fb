package zorbench;

/**
 * A small instance method called in a hot loop: prints the nanoseconds per
 * call (thread CPU time) of the best of several rounds after warm-up.
 */
public final class HotLoop {
    private int state = 17;

    public int work(int x) {
        state = state * 31 + x;
        return state ^ (x >>> 3);
    }

    public static void main(String[] args) {
        int calls = Integer.parseInt(args[0]);
        HotLoop loop = new HotLoop();
        java.lang.management.ThreadMXBean bean = java.lang.management.ManagementFactory.getThreadMXBean();
        long best = Long.MAX_VALUE;
        int sink = 0;
        for (int round = 0; round < 7; round++) {
            long start = bean.getCurrentThreadCpuTime();
            for (int i = 0; i < calls; i++) {
                sink += loop.work(i);
            }
            long ns = bean.getCurrentThreadCpuTime() - start;
            if (round >= 2 && ns < best) {
                best = ns;
            }
        }
        System.out.printf("nsPerCall=%.3f sink=%d%n", (double) best / calls, sink & 1);
    }
}
