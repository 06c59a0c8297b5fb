package com.zorvane.toolharness;

import com.zorvane.Natives;
import java.io.File;
import java.lang.reflect.Method;

/**
 * Run in a JVM with the agent (the harness starts it): checks that
 * validateStartupOptions leaves the running agent's options and mode words as
 * they are, prints "options ok" or what differed, then "ready <pid>", and
 * waits until the file named by its argument exists (at most a minute).
 */
public final class AgentSide {
  public static void main(String[] args) throws Exception {
    Class<?> callback = Class.forName("com.zorvane.runtime.Callback");
    Method capabilities = callback.getMethod("getCapabilities");
    Method status = callback.getMethod("getStatus");
    Method period = callback.getMethod("getTelemetryPeriodMs");
    String before = capabilities.invoke(null) + "/" + status.invoke(null) + "/" + period.invoke(null);
    String valid = Natives.validateStartupOptions("sampling,telemetryperiod=5,disableall,port=10001");
    String invalid = Natives.validateStartupOptions("tracing,sampling");
    String after = capabilities.invoke(null) + "/" + status.invoke(null) + "/" + period.invoke(null);
    boolean ok = valid.isEmpty() && !invalid.isEmpty() && before.equals(after);
    System.out.println(ok ? "options ok" : "options differ: [" + valid + "] [" + invalid + "] " + before + " " + after);
    System.out.println("ready " + ProcessHandle.current().pid());
    System.out.flush();
    File stop = new File(args[0]);
    long end = System.currentTimeMillis() + 60000;
    while (!stop.exists() && System.currentTimeMillis() < end) {
      Thread.sleep(20);
    }
  }
}
