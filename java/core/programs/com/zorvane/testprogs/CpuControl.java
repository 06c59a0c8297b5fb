package com.zorvane.testprogs;

import com.zorvane.runtime.Callback;

/**
 * Drives CPU profiling control step by step and prints every result, for
 * tests that compare the texts. Each argument is one step:
 *   start:MODE[:SETTINGS]   startCpuProfiling (SETTINGS with '|' for line ends)
 *   stop:true|false         stopCpuProfiling
 *   status                  the status word in hex
 *   sleep:MS                waits
 *   clear                   clearCpuData
 */
public final class CpuControl {
    private CpuControl() {
    }

    public static void main(String[] args) throws Exception {
        for (String step : args) {
            String[] p = step.split(":", 3);
            switch (p[0]) {
                case "start": {
                    String settings = p.length > 2 ? p[2].replace('|', '\n') : null;
                    String result = Callback.startCpuProfiling(Long.parseLong(p[1]), settings);
                    System.out.println(step + " -> " + result);
                    break;
                }
                case "stop":
                    Callback.stopCpuProfiling(Boolean.parseBoolean(p[1]));
                    System.out.println(step + " -> done");
                    break;
                case "status":
                    System.out.println("status=0x" + Long.toHexString(Callback.getStatus()));
                    break;
                case "sleep":
                    Thread.sleep(Long.parseLong(p[1]));
                    break;
                case "clear":
                    Callback.clearCpuData();
                    System.out.println(step + " -> done");
                    break;
                default:
                    throw new IllegalArgumentException(step);
            }
        }
    }
}
