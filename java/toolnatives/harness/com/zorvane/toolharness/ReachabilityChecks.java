package com.zorvane.toolharness;

import static com.zorvane.toolharness.NativesHarness.ASSERTION;

import com.zorvane.Natives;
import java.util.Arrays;
import java.util.Random;

/** f, fStrong, f0m, f0o and calculateDepthToGcRoot against breadth-first answers. */
final class ReachabilityChecks {
  private final Check check;

  ReachabilityChecks(Check check) {
    this.check = check;
  }

  void run() {
    randomGraphs();
    smallCases();
    deepChain();
    argumentsAreChecked();
  }

  private static int[] bitsOfVisited(boolean[] visited, int words) {
    int[] bits = new int[words];
    for (int i = 0; i < visited.length; i++) {
      if (visited[i]) HeapGraph.set(bits, i);
    }
    return bits;
  }

  private void randomGraphs() {
    check.group("reachability on random graphs");
    Random random = new Random(20261227L);
    for (int round = 0; round < 12; round++) {
      int n = 5 + random.nextInt(round < 6 ? 60 : 2000);
      HeapGraph g = HeapGraph.random(random, n, 1 + Math.min(4, n / 3), 1 + random.nextInt(5));
      long s = g.toStorage(1 + random.nextInt(50));
      int words = g.words();
      String tag = "round " + round + " n=" + n;
      int[] starts = new int[1 + random.nextInt(4)];
      for (int i = 0; i < starts.length; i++) starts[i] = 1 + random.nextInt(n);

      // f over all references.
      boolean[] visited = new boolean[n + 1];
      for (int st : starts) g.reach(st, visited);
      int[] bits = new int[words];
      Natives.f(s, starts, bits);
      check.that(Arrays.equals(bitsOfVisited(visited, words), bits), "f " + tag);

      // fStrong with a weak pair on a class and one excluded reference.
      int[] pairs = {1, 1, 2, 2};
      int excludedObject = starts[0];
      int excludedRef = 1;
      boolean[] strong = new boolean[n + 1];
      int[] startBits = new int[words];
      for (int st : starts) HeapGraph.set(startBits, st);
      for (int i = 1; i <= n; i++) {
        if (HeapGraph.has(startBits, i)) g.reachStrongly(i, strong, pairs, excludedObject, excludedRef);
      }
      int[] strongBits = new int[words];
      Natives.fStrong(s, startBits, strongBits, pairs, excludedObject, excludedRef);
      check.that(Arrays.equals(bitsOfVisited(strong, words), strongBits), "fStrong " + tag);

      // f0m and f0o: the set plus everything not reachable around it.
      int[] set = new int[1 + random.nextInt(3)];
      for (int i = 0; i < set.length; i++) set[i] = 1 + random.nextInt(n);
      int resultWords = words + random.nextInt(2);
      boolean[] around = new boolean[resultWords * 32];
      for (int o : set) around[o] = true;
      boolean[] walked = Arrays.copyOf(around, n + 1);
      for (int st : starts) g.reach(st, walked);
      int[] expected = new int[resultWords];
      for (int i = 0; i < resultWords * 32; i++) {
        boolean reached = i <= n && walked[i];
        if (around[i] || !reached) HeapGraph.set(expected, i);
      }
      int[] setBits = new int[resultWords];
      for (int o : set) HeapGraph.set(setBits, o);
      int[] result = new int[resultWords];
      Natives.f0m(s, setBits, starts, result);
      check.that(Arrays.equals(expected, result), "f0m " + tag);
      int[] objects = new int[set.length + 2];
      System.arraycopy(set, 0, objects, 1, set.length);
      objects[0] = n;  // outside from..to: not part of the set
      objects[set.length + 1] = n;
      int[] result2 = new int[resultWords];
      Natives.f0o(s, objects, 1, 1 + set.length, starts, result2);
      check.that(Arrays.equals(expected, result2), "f0o " + tag);

      // Depths from a few roots.
      int[] roots = new int[1 + random.nextInt(3)];
      for (int i = 0; i < roots.length; i++) roots[i] = 1 + random.nextInt(n);
      int[] depth = g.depths(roots);
      Natives.calculateDepthToGcRoot(s, roots);
      boolean same = true;
      for (int o = 1; o <= n; o++) same &= depth[o] == Natives.getDepthToGcRootImpl(s, o);
      check.that(same, "depths " + tag);
      Natives.deleteStorage(s);
    }
  }

  private void smallCases() {
    check.group("reachability edge cases");
    // root 1 -> a 2 -> b 3, root -> c 4
    HeapGraph g = new HeapGraph(4);
    g.refs[1] = new int[] {2, 4};
    g.refs[2] = new int[] {3};
    long s = g.toStorage(100);
    int[] result = new int[1];
    Natives.f0m(s, HeapGraph.bitsOf(1, 2), new int[] {1}, result);
    int expected = ~((1 << 1) | (1 << 4));
    check.equal(expected, result[0], "f0m keeps a and b, not root and c");

    int[] bits = HeapGraph.bitsOf(1, 1);
    Natives.f(s, new int[] {1}, bits);
    check.equal(1 << 1, bits[0], "a start already set does nothing");
    check.throwsExactly(RuntimeException.class, ASSERTION, () -> Natives.f(s, new int[] {0}, new int[1]),
        "start 0");

    // Weak pairs with an odd length fail only when a walk starts.
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.fStrong(s, HeapGraph.bitsOf(1, 1), new int[1], new int[] {1}, 0, 0), "odd pairs");
    int[] none = new int[1];
    check.noThrow(() -> Natives.fStrong(s, new int[1], none, new int[] {1}, 0, 0), "odd pairs, no walk");
    check.equal(0, none[0], "no walk, no bits");

    // Depths: a root also reached from another root keeps 0; a root twice.
    Natives.calculateDepthToGcRoot(s, new int[] {1, 3, 3});
    check.equal(0, Natives.getDepthToGcRootImpl(s, 1), "root 1");
    check.equal(1, Natives.getDepthToGcRootImpl(s, 2), "object 2");
    check.equal(0, Natives.getDepthToGcRootImpl(s, 3), "root 3 reached from root 1");
    check.equal(1, Natives.getDepthToGcRootImpl(s, 4), "object 4");
    Natives.deleteStorage(s);

    HeapGraph lonely = new HeapGraph(3);
    long t = lonely.toStorage(10);
    Natives.calculateDepthToGcRoot(t, new int[] {1, 2});
    check.equal(0, Natives.getDepthToGcRootImpl(t, 2), "root without references");
    check.equal(-1, Natives.getDepthToGcRootImpl(t, 3), "unreached object");
    Natives.deleteStorage(t);
  }

  private void deepChain() {
    check.group("deep chain");
    int n = 300000;
    HeapGraph g = new HeapGraph(n);
    for (int o = 1; o < n; o++) g.refs[o] = new int[] {o + 1};
    long s = g.toStorage(65536);
    Natives.calculateDepthToGcRoot(s, new int[] {1});
    check.equal(253, Natives.getDepthToGcRootImpl(s, 254), "depth 253 (one byte)");
    check.equal(254, Natives.getDepthToGcRootImpl(s, 255), "depth 254 (overflow)");
    check.equal(n - 1, Natives.getDepthToGcRootImpl(s, n), "last of the chain");
    int[] bits = new int[g.words()];
    Natives.f(s, new int[] {1}, bits);
    check.equal(n, Arrays.stream(bits).map(Integer::bitCount).sum(), "f over the whole chain");
    Natives.deleteStorage(s);
  }

  private void argumentsAreChecked() {
    check.group("reachability arguments");
    HeapGraph g = new HeapGraph(40);  // 41 slots: two words
    for (int o = 1; o < 40; o++) g.refs[o] = new int[] {o + 1};
    long s = g.toStorage(100);
    int[] shortBits = {5};
    check.throwsExactly(IllegalArgumentException.class, "f: bits has 1 words, the storage needs 2",
        () -> Natives.f(s, new int[] {1}, shortBits), "f with a short bit set");
    check.equal(5, shortBits[0], "short bit set unchanged");
    int[] bits = new int[2];
    check.throwsExactly(IllegalArgumentException.class, "f: start 41 outside 0..40",
        () -> Natives.f(s, new int[] {1, 41}, bits), "f start past the end");
    check.that(bits[0] == 0 && bits[1] == 0, "refused start wrote nothing");
    check.throwsExactly(IllegalArgumentException.class, "fStrong: startBits has 1 words, the storage needs 2",
        () -> Natives.fStrong(s, new int[1], new int[2], new int[0], 0, 0), "fStrong short start bits");
    check.throwsExactly(IllegalArgumentException.class, "fStrong: bits has 1 words, the storage needs 2",
        () -> Natives.fStrong(s, new int[2], new int[1], new int[0], 0, 0), "fStrong short bits");
    check.throwsExactly(IllegalArgumentException.class, "f0m: result has 1 words, the storage needs 2",
        () -> Natives.f0m(s, new int[2], new int[] {1}, new int[1]), "f0m short result");
    int[] result = new int[2];
    check.throwsExactly(IllegalArgumentException.class, "f0m: setBits has 1 words, result has 2",
        () -> Natives.f0m(s, new int[1], new int[] {1}, result), "f0m short set");
    check.throwsExactly(IllegalArgumentException.class, "f0m: start -2 outside 0..40",
        () -> Natives.f0m(s, new int[] {4, 0}, new int[] {-2}, result), "f0m bad start");
    check.that(result[0] == 0 && result[1] == 0, "f0m refused before writing");
    check.throwsExactly(IllegalArgumentException.class, "f0o: object 99 outside 0..40",
        () -> Natives.f0o(s, new int[] {3, 99}, 0, 2, new int[] {1}, result), "f0o object past the end");
    check.throwsExactly(IllegalArgumentException.class, "f0o: range 0..3 outside the 1 entries of objects",
        () -> Natives.f0o(s, new int[] {3}, 0, 3, new int[] {1}, result), "f0o to past the array");
    check.throwsExactly(IllegalArgumentException.class, "f0o: range -1..1 outside the 1 entries of objects",
        () -> Natives.f0o(s, new int[] {3}, -1, 1, new int[] {1}, result), "f0o negative from");
    check.that(result[0] == 0 && result[1] == 0, "f0o refused before writing");
    check.throwsExactly(IllegalArgumentException.class, "calculateDepthToGcRoot: root 41 outside 0..40",
        () -> Natives.calculateDepthToGcRoot(s, new int[] {1, 41}), "depth root past the end");
    check.equal(-1, Natives.getDepthToGcRootImpl(s, 1), "refused roots wrote no depth");
    check.throwsExactly(RuntimeException.class, ASSERTION, () -> Natives.calculateDepthToGcRoot(s, null),
        "null roots");
    check.throwsExactly(RuntimeException.class, ASSERTION, () -> Natives.f(s, null, new int[2]), "f null starts");
    check.throwsExactly(RuntimeException.class, ASSERTION,
        () -> Natives.f0o(s, new int[] {1}, 0, 1, new int[] {1}, null), "f0o null result");
    Natives.deleteStorage(s);
  }
}
