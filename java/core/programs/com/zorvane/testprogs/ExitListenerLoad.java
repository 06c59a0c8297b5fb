package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;
import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Many process-exit registrations on few processes, in a JVM that may run
 * under a low descriptor limit: how many threads the registrations added,
 * whether the program can still open files while the processes are watched,
 * and whether every registration is answered once its process ends. Prints
 * "key=value" facts.
 *   ExitListenerLoad PROCESSES REGISTRATIONS_PER_PROCESS FILES_TO_OPEN SCRATCH_FILE
 */
public final class ExitListenerLoad {
    private ExitListenerLoad() {
    }

    static int threads() {
        String[] tasks = new File("/proc/self/task").list();
        return tasks == null ? -1 : tasks.length;
    }

    public static void main(String[] args) throws Exception {
        int processes = Integer.parseInt(args[0]);
        int perProcess = Integer.parseInt(args[1]);
        int filesToOpen = Integer.parseInt(args[2]);
        File scratch = new File(args[3]);
        scratch.createNewFile();

        List<Process> gated = new ArrayList<Process>();
        for (int k = 0; k < processes; k++) {
            gated.add(new ProcessBuilder("cat").redirectOutput(ProcessBuilder.Redirect.DISCARD)
                    .redirectError(ProcessBuilder.Redirect.DISCARD).start());
        }
        int threadsBefore = threads();
        for (int i = 0; i < perProcess; i++) {
            for (int k = 0; k < processes; k++) {
                Callback.registerProcessExitListener(gated.get(k).pid(), 100000 * (k + 1) + i);
            }
        }
        System.out.println("threads.added=" + (threads() - threadsBefore));

        // The program's own opens while everything is watched.
        List<FileInputStream> open = new ArrayList<FileInputStream>();
        String failure = "none";
        for (int i = 0; i < filesToOpen; i++) {
            try {
                open.add(new FileInputStream(scratch));
            } catch (IOException e) {
                failure = e.getMessage();
                break;
            }
        }
        System.out.println("opens=" + open.size() + "/" + filesToOpen);
        System.out.println("openFailure=" + failure);
        for (FileInputStream in : open) in.close();

        for (Process p : gated) p.getOutputStream().close();
        for (Process p : gated) p.waitFor();
        int expected = processes * perProcess;
        Map<Integer, Integer> answered = new HashMap<Integer, Integer>();
        int badCodes = 0;
        int outOfOrder = 0;
        int[] last = new int[processes];
        java.util.Arrays.fill(last, -1);
        long end = System.currentTimeMillis() + 60000;
        int pairs = 0;
        while (pairs < expected && System.currentTimeMillis() < end) {
            int[] got = Callback.getExitedProcesses();
            if (got == null) {
                Thread.sleep(10);
                continue;
            }
            for (int i = 0; i + 1 < got.length; i += 2) {
                pairs++;
                answered.merge(got[i], 1, Integer::sum);
                // The JVM reaps its children itself: 0 when the watcher read
                // the code first, else -1.
                if (got[i + 1] != 0 && got[i + 1] != -1) badCodes++;
                int k = got[i] / 100000 - 1;
                int registration = got[i] % 100000;
                if (k < 0 || k >= processes || registration <= last[k]) {
                    outOfOrder++;
                } else {
                    last[k] = registration;
                }
            }
        }
        int twice = 0;
        for (int n : answered.values()) {
            if (n > 1) twice++;
        }
        System.out.println("answered=" + answered.size() + "/" + expected);
        System.out.println("answeredTwice=" + twice);
        System.out.println("badCodes=" + badCodes);
        System.out.println("outOfOrder=" + outOfOrder);
    }
}
