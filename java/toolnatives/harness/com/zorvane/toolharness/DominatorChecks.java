package com.zorvane.toolharness;

import static com.zorvane.toolharness.NativesHarness.ASSERTION;

import com.zorvane.Natives;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;

/** computeDominatorsImpl end to end, with dc as the computation and the dominators tool as a witness. */
final class DominatorChecks {
  private final Check check;
  private final Path work;
  private final String tool;
  private int runs;

  DominatorChecks(Check check, Path work, String tool) {
    this.check = check;
    this.work = work;
    this.tool = tool;
  }

  /** The Runnable of the tools: dc from the input into the output file. */
  private Runnable dc(Path input, Path output, String algorithm) {
    return () -> {
      runs++;
      int code = Natives.dc(input.toString(), output.toString(), algorithm, work.toString());
      if (code != 0) throw new IllegalStateException("dc returned " + code);
    };
  }

  void run() throws Exception {
    Random random = new Random(7);
    for (int round = 0; round < 6; round++) {
      endToEnd(random, round, round % 2 == 0 ? "snca" : "low_mem");
    }
    reuseAndFailures();
    argumentsAreChecked();
  }

  private static int[] selectionOf(HeapGraph g, int[] roots) {
    boolean[] visited = new boolean[g.n + 1];
    for (int r : roots) g.reach(r, visited);
    int[] bits = new int[g.words()];
    for (int i = 1; i <= g.n; i++) {
      if (visited[i]) HeapGraph.set(bits, i);
    }
    return bits;
  }

  private static int[] rootsOf(Random random, int n, int count) {
    int[] roots = new int[count];
    for (int i = 0; i < count; i++) roots[i] = 1 + random.nextInt(n);
    return roots;
  }

  private void endToEnd(Random random, int round, String algorithm) throws Exception {
    check.group("dominators " + algorithm + " round " + round);
    int n = 50 + random.nextInt(round < 3 ? 200 : 5000);
    HeapGraph g = HeapGraph.random(random, n, 3, 5);
    int[] roots = rootsOf(random, n, 1 + random.nextInt(4));
    int[] selection = selectionOf(g, roots);
    Path input = work.resolve("e2e-" + round + ".in");
    Path output = work.resolve("e2e-" + round + ".idom");
    Files.deleteIfExists(output);
    long s = g.toStorage(97);
    int before = runs;
    Natives.computeDominatorsImpl(input.toString(), output.toString(), output.toString(),
        dc(input, output, algorithm), s, roots, selection);
    check.equal(before + 1, runs, "the computation ran once");

    int[] expected = g.dominators(roots);
    boolean same = true;
    for (int o = 1; o <= n; o++) {
      int want = HeapGraph.has(selection, o) ? expected[o] : 0;
      int got = Natives.getDominatorImpl(s, o);
      if (want != got) {
        same = false;
        check.that(false, "object " + o + ": dominator " + got + ", expected " + want);
        break;
      }
    }
    check.that(same, "dominators equal the independent computation");

    // The dominators tool on the same input file writes the same result.
    for (String toolAlgorithm : new String[] {"snca", "low_mem"}) {
      Path toolOutput = work.resolve("e2e-" + round + "." + toolAlgorithm + ".tool");
      Process process = new ProcessBuilder(tool, input.toString(), toolOutput.toString(), toolAlgorithm,
          work.toString()).redirectErrorStream(true).redirectOutput(work.resolve("tool.log").toFile()).start();
      check.equal(0, process.waitFor(), "dominators tool " + toolAlgorithm + " exit code");
      check.that(Arrays.equals(Files.readAllBytes(output), Files.readAllBytes(toolOutput)),
          "result file equals the tool's " + toolAlgorithm + " result");
    }

    // A second call finds the result file and does not run the computation.
    long again = g.toStorage(1000);
    Natives.computeDominatorsImpl(input.toString(), output.toString(), output.toString(),
        dc(input, output, algorithm), again, roots, selection);
    check.equal(before + 1, runs, "the second call reused the result file");
    boolean reused = true;
    for (int o = 1; o <= n; o++) reused &= Natives.getDominatorImpl(again, o) == Natives.getDominatorImpl(s, o);
    check.that(reused, "the reused result gives the same dominators");
    Natives.deleteStorage(again);
    Natives.deleteStorage(s);
  }

  private void reuseAndFailures() throws Exception {
    check.group("dominator failures");
    // 1 -> 2 -> 3, 1 -> 3: everything is dominated by the root 1 only.
    HeapGraph g = new HeapGraph(4);
    g.refs[1] = new int[] {2, 3};
    g.refs[2] = new int[] {3, 0};
    g.refs[3] = new int[] {4};
    int[] roots = {1};
    int[] selection = selectionOf(g, roots);
    long s = g.toStorage(10);
    Path input = work.resolve("small.in");
    Path output = work.resolve("small.out");

    // An idom path naming a directory, a missing file or an empty file: computed anew.
    Path emptyFile = work.resolve("empty.idom");
    Files.write(emptyFile, new byte[0]);
    for (Path idom : new Path[] {work, work.resolve("missing.idom"), emptyFile}) {
      Files.deleteIfExists(output);
      int before = runs;
      Natives.computeDominatorsImpl(input.toString(), output.toString(), idom.toString(),
          dc(input, output, "snca"), s, roots, selection);
      check.equal(before + 1, runs, "computed with idom path " + idom.getFileName());
      check.equal(1, Natives.getDominatorImpl(s, 3), "dominator of 3");
      check.equal(3, Natives.getDominatorImpl(s, 4), "dominator of 4");
      check.equal(0, Natives.getDominatorImpl(s, 1), "the root");
    }

    // A result file that cannot be read (too short) is replaced.
    Path shortFile = work.resolve("short.idom");
    Files.write(shortFile, new byte[] {0, 0, 0, 0});
    int before = runs;
    Natives.computeDominatorsImpl(input.toString(), output.toString(), shortFile.toString(),
        dc(input, output, "snca"), s, roots, selection);
    check.equal(before + 1, runs, "an unreadable result file is computed anew");

    // The Runnable's exception reaches the caller as the same object.
    IllegalStateException boom = new IllegalStateException("boom");
    Throwable thrown = Check.thrown(() -> Natives.computeDominatorsImpl(input.toString(), output.toString(),
        work.resolve("none.idom").toString(), () -> {
          throw boom;
        }, s, roots, selection));
    check.that(thrown == boom, "the Runnable's own exception object: " + thrown);

    Files.deleteIfExists(output);
    check.throwsExactly(RuntimeException.class, "dc: read error",
        () -> Natives.computeDominatorsImpl(input.toString(), output.toString(),
            work.resolve("none.idom").toString(), () -> {}, s, roots, selection),
        "a Runnable that writes nothing");
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.computeDominatorsImpl(input.toString(), output.toString(), "", null, s, roots, selection),
        "no Runnable");
    check.throwsExactly(RuntimeException.class, "dc: input file creation failed",
        () -> Natives.computeDominatorsImpl(work.resolve("no/such/dir/x.in").toString(), output.toString(), "",
            dc(input, output, "snca"), s, roots, selection),
        "input file not creatable");
    // A selection that is not closed under references (object 2 refers to 3).
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.computeDominatorsImpl(input.toString(), output.toString(), "", dc(input, output, "snca"), s,
            roots, HeapGraph.bitsOf(1, 1, 2)),
        "selection not closed under references");
    Natives.deleteStorage(s);
  }

  private void argumentsAreChecked() {
    check.group("dominator arguments");
    HeapGraph g = new HeapGraph(40);
    for (int o = 1; o < 40; o++) g.refs[o] = new int[] {o + 1};
    long s = g.toStorage(100);
    Path input = work.resolve("args.in");
    Path output = work.resolve("args.out");
    int before = runs;
    check.throwsExactly(IllegalArgumentException.class,
        "computeDominatorsImpl: selection has 1 words, the storage needs 2",
        () -> Natives.computeDominatorsImpl(input.toString(), output.toString(), "", dc(input, output, "snca"), s,
            new int[] {1}, new int[] {-1}),
        "short selection");
    check.throwsExactly(IllegalArgumentException.class, "computeDominatorsImpl: root 41 outside 0..40",
        () -> Natives.computeDominatorsImpl(input.toString(), output.toString(), "", dc(input, output, "snca"), s,
            new int[] {1, 41}, new int[] {-1, -1}),
        "root past the end");
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.computeDominatorsImpl(input.toString(), output.toString(), "", dc(input, output, "snca"), s,
            null, new int[] {-1, -1}),
        "null roots");
    check.equal(before, runs, "nothing ran for refused arguments");
    check.equal(0, Natives.getDominatorImpl(s, 2), "nothing was stored");
    Natives.deleteStorage(s);
  }
}
