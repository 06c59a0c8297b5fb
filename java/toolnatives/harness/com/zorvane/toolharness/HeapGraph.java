package com.zorvane.toolharness;

import com.zorvane.Natives;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * A heap graph kept in Java (objects 1..n, reference lists with 0 for null)
 * and the answers to the natives' questions computed independently here.
 */
final class HeapGraph {
  final int n;
  final int[][] refs;

  HeapGraph(int n) {
    this.n = n;
    refs = new int[n + 1][0];
  }

  /**
   * Reference 0 of every object is one of the first classCount objects (its
   * class); the other references point anywhere or are null.
   */
  static HeapGraph random(Random random, int n, int classCount, int maxRefs) {
    HeapGraph g = new HeapGraph(n);
    for (int o = 1; o <= n; o++) {
      int count = 1 + random.nextInt(maxRefs);
      int[] list = new int[count];
      list[0] = 1 + random.nextInt(classCount);
      for (int k = 1; k < count; k++) {
        list[k] = random.nextInt(5) == 0 ? 0 : 1 + random.nextInt(n);
      }
      g.refs[o] = list;
    }
    return g;
  }

  /** Fills a new storage through setRefs, in batches of the given size. */
  long toStorage(int batch) {
    long storage = Natives.createStorage("harness", n);
    List<int[]> entries = new ArrayList<>();
    for (int o = 1; o <= n; o++) {
      entries.add(new int[] {0, o, refs[o].length});
      for (int k = 0; k < refs[o].length; k++) {
        entries.add(new int[] {o, refs[o][k], k});
      }
    }
    for (int from = 0; from < entries.size(); from += batch) {
      int count = Math.min(batch, entries.size() - from);
      // Arrays longer than n: only the first n entries count.
      int[] src = new int[count + 3];
      int[] dst = new int[count + 3];
      int[] k = new int[count + 3];
      for (int i = 0; i < count; i++) {
        int[] e = entries.get(from + i);
        src[i] = e[0];
        dst[i] = e[1];
        k[i] = e[2];
      }
      Arrays.fill(src, count, count + 3, 1);
      Arrays.fill(dst, count, count + 3, 0x7fffffff);
      Natives.setRefs(storage, src, dst, k, count);
    }
    return storage;
  }

  int words() {
    return (n + 1 + 31) / 32;
  }

  static boolean has(int[] bits, int i) {
    return (bits[i >> 5] & (1 << (i & 31))) != 0;
  }

  static void set(int[] bits, int i) {
    bits[i >> 5] |= 1 << (i & 31);
  }

  static int[] bitsOf(int words, int... objects) {
    int[] bits = new int[words];
    for (int o : objects) set(bits, o);
    return bits;
  }

  /** Marks into visited everything reachable from start over all references. */
  void reach(int start, boolean[] visited) {
    ArrayDeque<Integer> queue = new ArrayDeque<>();
    if (visited[start]) return;
    visited[start] = true;
    queue.add(start);
    while (!queue.isEmpty()) {
      int u = queue.poll();
      for (int t : refs[u]) {
        if (t != 0 && !visited[t]) {
          visited[t] = true;
          queue.add(t);
        }
      }
    }
  }

  /** The same without the weak references and the one excluded reference. */
  void reachStrongly(int start, boolean[] visited, int[] pairs, int excludedObject, int excludedRefIndex) {
    ArrayDeque<Integer> queue = new ArrayDeque<>();
    if (visited[start]) return;
    visited[start] = true;
    queue.add(start);
    while (!queue.isEmpty()) {
      int u = queue.poll();
      int c = refs[u].length > 0 ? refs[u][0] : 0;
      for (int k = 0; k < refs[u].length; k++) {
        int t = refs[u][k];
        if (t == 0 || visited[t]) continue;
        if (u == excludedObject && k == excludedRefIndex) continue;
        boolean weak = false;
        for (int j = 0; j + 1 < pairs.length; j += 2) {
          if (pairs[j] == c && pairs[j + 1] == k) weak = true;
        }
        if (weak) continue;
        visited[t] = true;
        queue.add(t);
      }
    }
  }

  /** Breadth-first distance from the nearest root; -1 where no root reaches. */
  int[] depths(int[] roots) {
    int[] depth = new int[n + 1];
    Arrays.fill(depth, -1);
    ArrayDeque<Integer> queue = new ArrayDeque<>();
    for (int r : roots) {
      if (depth[r] < 0) {
        depth[r] = 0;
        queue.add(r);
      }
    }
    while (!queue.isEmpty()) {
      int u = queue.poll();
      for (int t : refs[u]) {
        if (t != 0 && depth[t] < 0) {
          depth[t] = depth[u] + 1;
          queue.add(t);
        }
      }
    }
    return depth;
  }

  /**
   * Immediate dominators of the objects reachable from the roots, with a
   * virtual root 0 whose edges go to the roots (the iterative algorithm of
   * Cooper, Harvey and Kennedy over a reverse postorder). Edges into roots
   * are ignored, as the dominator input leaves them out. 0 for a root and
   * for every object only the virtual root dominates; -1 when unreached.
   */
  int[] dominators(int[] roots) {
    boolean[] isRoot = new boolean[n + 1];
    for (int r : roots) isRoot[r] = true;
    List<List<Integer>> preds = new ArrayList<>();
    for (int i = 0; i <= n; i++) preds.add(new ArrayList<>());
    for (int r : roots) preds.get(r).add(0);
    for (int o = 1; o <= n; o++) {
      for (int t : refs[o]) {
        if (t != 0 && !isRoot[t]) preds.get(t).add(o);
      }
    }
    // Reverse postorder from node 0 (iterative depth-first walk).
    int[] order = new int[n + 1];
    int[] rpoIndex = new int[n + 1];
    Arrays.fill(rpoIndex, -1);
    boolean[] seen = new boolean[n + 1];
    int[] stackNode = new int[n + 2];
    int[] stackPos = new int[n + 2];
    int top = 0;
    int counter = 0;
    stackNode[0] = 0;
    stackPos[0] = 0;
    seen[0] = true;
    int[] post = new int[n + 1];
    while (top >= 0) {
      int u = stackNode[top];
      int[] succ = u == 0 ? roots : refs[u];
      if (stackPos[top] < succ.length) {
        int t = succ[stackPos[top]++];
        if (t != 0 && !seen[t] && (u == 0 || !isRoot[t])) {
          seen[t] = true;
          top++;
          stackNode[top] = t;
          stackPos[top] = 0;
        }
      } else {
        post[counter++] = u;
        top--;
      }
    }
    for (int i = 0; i < counter; i++) {
      order[i] = post[counter - 1 - i];
      rpoIndex[order[i]] = i;
    }
    int[] idom = new int[n + 1];
    Arrays.fill(idom, -1);
    idom[0] = 0;
    boolean changed = true;
    while (changed) {
      changed = false;
      for (int i = 1; i < counter; i++) {
        int b = order[i];
        int newIdom = -1;
        for (int p : preds.get(b)) {
          if (idom[p] < 0) continue;
          newIdom = newIdom < 0 ? p : intersect(idom, rpoIndex, p, newIdom);
        }
        if (idom[b] != newIdom) {
          idom[b] = newIdom;
          changed = true;
        }
      }
    }
    return idom;
  }

  private static int intersect(int[] idom, int[] rpoIndex, int a, int b) {
    while (a != b) {
      while (rpoIndex[a] > rpoIndex[b]) a = idom[a];
      while (rpoIndex[b] > rpoIndex[a]) b = idom[b];
    }
    return a;
  }
}
