package zorbench;

import java.io.File;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * The heap of the snapshot benchmark (HeapFixture: about n small objects),
 * dumped by jmap from outside or captured by the agent from inside:
 * {@code SnapshotHeap jmap <millions> <done file>} prints "ready <pid>" and
 * waits until the done file exists; {@code SnapshotHeap capture <millions>
 * <snapshot>} captures a memory snapshot. Both print the JVM's peak resident
 * size ("hwm.kb=").
 */
public final class SnapshotHeap {
    private SnapshotHeap() {
    }

    public static void main(String[] args) throws Exception {
        long objects = HeapFixture.build(Long.parseLong(args[1]) * 1000000L);
        System.gc();
        System.out.println("objects=" + objects);
        System.out.println("hwm.before.kb=" + peakKb());
        if (args[0].equals("jmap")) {
            System.out.println("ready " + ProcessHandle.current().pid());
            System.out.flush();
            File done = new File(args[2]);
            while (!done.exists()) {
                Thread.sleep(50);
            }
        } else {
            Class<?> callback = Class.forName("com.zorvane.runtime.Callback");
            long start = System.nanoTime();
            Object result = callback.getMethod("captureSnapshot", String.class, int.class, long.class)
                    .invoke(null, args[2], 0, 1L);
            double seconds = (System.nanoTime() - start) / 1e9;
            System.out.println("result=" + result);
            System.out.println("capture.s=" + seconds);
        }
        System.out.println("hwm.kb=" + peakKb());
        System.out.flush();
    }

    static long peakKb() throws Exception {
        for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
            if (line.startsWith("VmHWM:")) {
                return Long.parseLong(line.substring(6).trim().split("\\s+")[0]);
            }
        }
        return -1;
    }
}
