package com.zorvane.toolharness;

import com.zorvane.Natives;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;

/**
 * Drives every native of com.zorvane.Natives in this JVM (and, for the ones
 * about other processes, in processes it starts) and checks each result
 * against an answer computed here. Run with
 * -Dzor.agent=<library> -Dzor.work=<scratch directory>
 * -Dzor.dominators=<dominators tool>; prints "N passed, N failed".
 */
public final class NativesHarness {
  static final String ASSERTION = "assertion failed in native code; see agent log for detail";

  final Check check = new Check();
  final Path work;
  final String dominatorsTool;

  NativesHarness(Path work, String dominatorsTool) {
    this.work = work;
    this.dominatorsTool = dominatorsTool;
  }

  public static void main(String[] args) throws Exception {
    System.load(System.getProperty("zor.agent"));
    NativesHarness harness =
        new NativesHarness(Path.of(System.getProperty("zor.work")), System.getProperty("zor.dominators"));
    harness.run();
    System.out.println(harness.check.summary());
    System.exit(harness.check.failed() == 0 ? 0 : 1);
  }

  void run() throws Exception {
    new StorageChecks(check).run();
    new ReachabilityChecks(check).run();
    new DominatorChecks(check, work, dominatorsTool).run();
    new UtilityChecks(check, work).run();
    new ProcessChecks(check, work, System.getProperty("zor.agent")).run();
    new RegistryChecks(check).run();
  }
}
