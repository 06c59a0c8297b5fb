#pragma once

// Graphs for the dominator tests and benchmarks: generators (random,
// heap-like, long chain), the dominator input file format, and two
// independent oracles (a naive iterative one for tiny graphs, the iterative
// algorithm of Cooper, Harvey and Kennedy for large ones).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace domgraph {

// Nodes 1..n-1 (0 is the virtual root), out-edges in CSR form.
struct Graph {
  int32_t n = 1;
  std::vector<int64_t> start;  // n + 1 entries; node o's edges are [start[o], start[o+1])
  std::vector<int32_t> targets;
  std::vector<int32_t> roots;

  int64_t edgeCount() const { return static_cast<int64_t>(targets.size()); }
  int32_t outDegree(int32_t o) const { return static_cast<int32_t>(start[o + 1] - start[o]); }
  const int32_t* out(int32_t o) const { return targets.data() + start[o]; }
};

// Builds a graph from an edge list (duplicates and self-edges kept, in the
// order given per source).
inline Graph fromEdges(int32_t n, const std::vector<std::pair<int32_t, int32_t>>& edges,
                       std::vector<int32_t> roots) {
  Graph g;
  g.n = n;
  g.start.assign(static_cast<size_t>(n) + 1, 0);
  for (auto& e : edges) g.start[e.first + 1]++;
  for (int32_t i = 0; i < n; i++) g.start[i + 1] += g.start[i];
  g.targets.resize(edges.size());
  std::vector<int64_t> fill(g.start.begin(), g.start.end() - 1);
  for (auto& e : edges) g.targets[fill[e.first]++] = e.second;
  g.roots = std::move(roots);
  return g;
}

// Relabels nodes 1..n-1 by a random permutation (keeps the structure).
inline Graph permuted(const Graph& g, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int32_t> label(g.n);
  for (int32_t i = 0; i < g.n; i++) label[i] = i;
  std::shuffle(label.begin() + 1, label.end(), rng);
  std::vector<std::pair<int32_t, int32_t>> edges;
  edges.reserve(g.targets.size());
  for (int32_t o = 1; o < g.n; o++) {
    for (int64_t e = g.start[o]; e < g.start[o + 1]; e++) edges.emplace_back(label[o], label[g.targets[e]]);
  }
  std::vector<int32_t> roots;
  for (int32_t r : g.roots) roots.push_back(label[r]);
  return fromEdges(g.n, edges, roots);
}

// n - 1 nodes, every one reachable: node v >= 2 gets an edge from a random
// earlier node unless it is a root, then extra random edges up to m in total.
inline Graph randomGraph(int32_t n, int64_t m, uint64_t seed, int32_t extraRoots = 0) {
  std::mt19937_64 rng(seed);
  std::vector<std::pair<int32_t, int32_t>> edges;
  std::vector<int32_t> roots{1};
  std::vector<char> isRoot(n, 0);
  if (n > 1) isRoot[1] = 1;
  for (int32_t i = 0; i < extraRoots && n > 2; i++) {
    int32_t r = 1 + static_cast<int32_t>(rng() % (n - 1));
    roots.push_back(r);
    isRoot[r] = 1;
  }
  for (int32_t v = 2; v < n; v++) {
    if (!isRoot[v]) edges.emplace_back(1 + static_cast<int32_t>(rng() % (v - 1)), v);
  }
  while (static_cast<int64_t>(edges.size()) < m && n > 1) {
    int32_t u = 1 + static_cast<int32_t>(rng() % (n - 1));
    int32_t v = 1 + static_cast<int32_t>(rng() % (n - 1));
    edges.emplace_back(u, v);
  }
  std::shuffle(edges.begin(), edges.end(), rng);
  return permuted(fromEdges(n, edges, roots), seed ^ 0x9e3779b97f4a7c15ULL);
}

// Any graph on nodes 1..n-1 with random edges and roots: nodes that the
// roots do not reach become roots, so that every node is reachable.
inline Graph anyReachableGraph(int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::pair<int32_t, int32_t>> edges;
  int64_t m = n > 1 ? static_cast<int64_t>(rng() % (3 * n)) : 0;
  for (int64_t i = 0; i < m; i++) {
    edges.emplace_back(1 + static_cast<int32_t>(rng() % (n - 1)), 1 + static_cast<int32_t>(rng() % (n - 1)));
  }
  std::vector<int32_t> roots;
  int32_t rootCount = 1 + static_cast<int32_t>(rng() % 3);
  for (int32_t i = 0; i < rootCount; i++) roots.push_back(1 + static_cast<int32_t>(rng() % (n - 1)));
  Graph g = fromEdges(n, edges, roots);
  std::vector<char> seen(n, 0);
  std::vector<int32_t> work;
  auto reach = [&](int32_t r) {
    if (seen[r]) return;
    seen[r] = 1;
    work.push_back(r);
    while (!work.empty()) {
      int32_t u = work.back();
      work.pop_back();
      for (int64_t e = g.start[u]; e < g.start[u + 1]; e++) {
        int32_t t = g.targets[e];
        if (!seen[t]) {
          seen[t] = 1;
          work.push_back(t);
        }
      }
    }
  };
  for (int32_t r : g.roots) reach(r);
  for (int32_t v = 1; v < n; v++) {
    if (!seen[v]) {
      g.roots.push_back(v);
      reach(v);
    }
  }
  return g;
}

// A heap-like graph: class objects referenced by every instance, a class
// loader root holding the classes, arrays with power-law lengths, long
// linked lists, doubly-linked cycles, random fields, and 0.1-1 % roots.
inline Graph heapLikeGraph(int32_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto uniform = [&](int64_t k) { return static_cast<int32_t>(rng() % static_cast<uint64_t>(k)); };
  std::vector<std::pair<int32_t, int32_t>> edges;
  edges.reserve(static_cast<size_t>(n) * 3);
  std::vector<int32_t> roots;
  if (n < 4) return randomGraph(n, n, seed);
  const int32_t loader = 1;
  roots.push_back(loader);
  int32_t classCount = std::max<int32_t>(4, n / 2000);
  classCount = std::min<int32_t>(classCount, n - 2);
  for (int32_t c = 0; c < classCount; c++) edges.emplace_back(loader, 2 + c);
  int32_t next = 2 + classCount;
  // Zipf-like choice of a class: few classes have most instances.
  auto pickClass = [&]() {
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    int32_t c = static_cast<int32_t>(classCount * u * u * u);
    return 2 + std::min(c, classCount - 1);
  };
  int32_t rootTarget = std::max<int32_t>(1, static_cast<int32_t>(n * (0.001 + 0.009 * (seed % 10) / 10.0)));
  auto newObject = [&](int32_t parent) {
    int32_t v = next++;
    edges.emplace_back(v, pickClass());
    if (parent > 0) edges.emplace_back(parent, v);
    return v;
  };
  std::vector<int32_t> recent;
  while (next < n) {
    int32_t parent;
    if (static_cast<int32_t>(roots.size()) < rootTarget && uniform(200) == 0) {
      parent = 0;
    } else if (!recent.empty() && uniform(4) != 0) {
      parent = recent[recent.size() - 1 - uniform(std::min<int64_t>(recent.size(), 64))];
    } else if (next > 2 + classCount) {
      parent = 2 + classCount + uniform(next - 2 - classCount);
    } else {
      parent = loader;
    }
    int32_t kind = uniform(1000);
    int32_t v = newObject(parent);
    if (parent == 0) roots.push_back(v);
    recent.push_back(v);
    if (recent.size() > 4096) recent.erase(recent.begin(), recent.begin() + 2048);
    if (kind < 10) {
      // An array: length from a power law, elements new or existing.
      double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      int64_t len = static_cast<int64_t>(2.0 / std::max(1e-6, u * u));
      len = std::min<int64_t>(len, std::min<int64_t>(100000, n - next));
      for (int64_t k = 0; k < len && next < n; k++) {
        if (uniform(3) == 0 && next > 2 + classCount + 1) {
          edges.emplace_back(v, 2 + classCount + uniform(next - 2 - classCount));
        } else {
          newObject(v);
        }
      }
    } else if (kind < 13) {
      // A long linked list, sometimes closed into a cycle or doubly linked.
      double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
      int64_t len = std::min<int64_t>(static_cast<int64_t>(10.0 / std::max(1e-5, u)), n - next);
      bool doubly = uniform(2) == 0;
      bool cyclic = uniform(3) == 0;
      int32_t prev = v;
      for (int64_t k = 0; k < len && next < n; k++) {
        int32_t w = newObject(prev);
        if (doubly) edges.emplace_back(w, prev);
        prev = w;
      }
      if (cyclic && prev != v) edges.emplace_back(prev, v);
    } else {
      // A plain object: a few fields to nearby or random objects.
      int32_t fields = uniform(4);
      for (int32_t f = 0; f < fields; f++) {
        int32_t t = uniform(4) == 0 ? 2 + classCount + uniform(next - 2 - classCount)
                                    : std::max<int32_t>(2 + classCount, v - 1 - uniform(1000));
        edges.emplace_back(v, t);
      }
    }
  }
  return fromEdges(n, edges, roots);
}

// 1 -> 2 -> ... -> n-1, rooted at 1.
inline Graph chainGraph(int32_t n) {
  Graph g;
  g.n = n;
  g.start.assign(static_cast<size_t>(n) + 1, 0);
  for (int32_t o = 1; o < n; o++) g.start[o + 1] = g.start[o] + (o + 1 < n ? 1 : 0);
  g.targets.reserve(n > 2 ? n - 2 : 0);
  for (int32_t o = 1; o + 1 < n; o++) g.targets.push_back(o + 1);
  if (n > 1) g.roots.push_back(1);
  return g;
}

// A listener list of `cells` cells: root 1 -> {cell 1, holder 2}, cell k ->
// {cell k+1, x k}, and the holder refers to every x. Each x is dominated by
// the root alone, while its depth-first parent sits ever deeper in a long
// dominator chain. holderFirst puts the holder's edge before the list's.
inline Graph listenerListGraph(int32_t cells, bool holderFirst = false) {
  const int32_t root = 1, holder = 2, firstCell = 3, firstX = 3 + cells;
  std::vector<std::pair<int32_t, int32_t>> edges;
  edges.reserve(3 * static_cast<size_t>(cells) + 2);
  if (holderFirst) edges.emplace_back(root, holder);
  if (cells > 0) edges.emplace_back(root, firstCell);
  if (!holderFirst) edges.emplace_back(root, holder);
  for (int32_t k = 0; k < cells; k++) {
    if (k + 1 < cells) edges.emplace_back(firstCell + k, firstCell + k + 1);
    edges.emplace_back(firstCell + k, firstX + k);
    edges.emplace_back(holder, firstX + k);
  }
  return fromEdges(firstX + cells, edges, {root});
}

// Fans: root 1 -> `width` middle nodes, each of which refers to every one of
// `width` sink nodes (width^2 edges), and every sink to one last node.
inline Graph denseFanGraph(int32_t width) {
  const int32_t firstMiddle = 2, firstSink = 2 + width, last = 2 + 2 * width;
  std::vector<std::pair<int32_t, int32_t>> edges;
  edges.reserve(static_cast<size_t>(width) * (width + 2));
  for (int32_t m = 0; m < width; m++) edges.emplace_back(1, firstMiddle + m);
  for (int32_t m = 0; m < width; m++) {
    for (int32_t s = 0; s < width; s++) edges.emplace_back(firstMiddle + m, firstSink + s);
  }
  for (int32_t s = 0; s < width; s++) edges.emplace_back(firstSink + s, last);
  return fromEdges(last + 1, edges, {1});
}

// A path 1 -> 2 -> ... -> n-1 with extra edges: every node k > 2 also refers
// back to a random earlier node and, with `skips`, forward to k + 2, so that
// dominators alternate between the path and the skipping edges.
inline Graph longPathGraph(int32_t n, uint64_t seed, bool skips) {
  std::mt19937_64 rng(seed);
  std::vector<std::pair<int32_t, int32_t>> edges;
  edges.reserve(3 * static_cast<size_t>(n));
  for (int32_t k = 1; k + 1 < n; k++) {
    edges.emplace_back(k, k + 1);
    if (k > 2) edges.emplace_back(k, 1 + static_cast<int32_t>(rng() % (k - 1)));
    if (skips && k + 2 < n && k % 3 == 0) edges.emplace_back(k, k + 2);
  }
  return fromEdges(n, edges, {1});
}

// Little-endian i32 stream: N, then per node its count and targets, then
// the root count and the roots.
inline bool writeInputFile(const Graph& g, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::vector<int32_t> buf;
  buf.reserve(1 << 16);
  auto put = [&](int32_t v) {
    buf.push_back(v);
    if (buf.size() == buf.capacity()) {
      std::fwrite(buf.data(), 4, buf.size(), f);
      buf.clear();
    }
  };
  put(g.n);
  for (int32_t o = 1; o < g.n; o++) {
    put(g.outDegree(o));
    for (int64_t e = g.start[o]; e < g.start[o + 1]; e++) put(g.targets[e]);
  }
  put(static_cast<int32_t>(g.roots.size()));
  for (int32_t r : g.roots) put(r);
  std::fwrite(buf.data(), 4, buf.size(), f);
  return std::fclose(f) == 0;
}

inline std::vector<int32_t> readIdomFile(const std::string& path) {
  std::vector<int32_t> values;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return values;
  int32_t v;
  while (std::fread(&v, 4, 1, f) == 1) values.push_back(v);
  std::fclose(f);
  return values;
}

// Naive iterative dominator sets for graphs of at most 64 nodes: idom[v]
// for v = 0..n-1 (0 for node 0 and nodes dominated only by the root).
inline std::vector<int32_t> naiveIdom(const Graph& g) {
  int32_t n = g.n;
  std::vector<std::vector<int32_t>> preds(n);
  for (int32_t o = 1; o < n; o++) {
    for (int64_t e = g.start[o]; e < g.start[o + 1]; e++) preds[g.targets[e]].push_back(o);
  }
  for (int32_t r : g.roots) preds[r].push_back(0);
  uint64_t all = n == 64 ? ~0ULL : ((1ULL << n) - 1);
  std::vector<uint64_t> dom(n, all);
  dom[0] = 1;
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t v = 1; v < n; v++) {
      uint64_t d = all;
      for (int32_t p : preds[v]) d &= dom[p];
      if (preds[v].empty()) d = 0;
      d |= 1ULL << v;
      if (d != dom[v]) {
        dom[v] = d;
        changed = true;
      }
    }
  }
  std::vector<int32_t> idom(n, 0);
  for (int32_t v = 1; v < n; v++) {
    // The strict dominator with the most dominators of its own is the closest.
    int32_t best = 0;
    int best_size = -1;
    for (int32_t d = 0; d < n; d++) {
      if (d == v || !(dom[v] >> d & 1)) continue;
      int size = __builtin_popcountll(dom[d]);
      if (size > best_size) {
        best_size = size;
        best = d;
      }
    }
    idom[v] = best;
  }
  return idom;
}

// Cooper, Harvey and Kennedy's iterative algorithm over reverse postorder,
// without recursion. Requires every node to be reachable.
inline std::vector<int32_t> chkIdom(const Graph& g) {
  int32_t n = g.n;
  // Predecessors in CSR form (virtual root 0 -> roots).
  std::vector<int64_t> pstart(static_cast<size_t>(n) + 1, 0);
  for (int32_t t : g.targets) pstart[t + 1]++;
  for (int32_t r : g.roots) pstart[r + 1]++;
  for (int32_t i = 0; i < n; i++) pstart[i + 1] += pstart[i];
  std::vector<int32_t> preds(pstart[n]);
  std::vector<int64_t> fill(pstart.begin(), pstart.end() - 1);
  for (int32_t o = 1; o < n; o++) {
    for (int64_t e = g.start[o]; e < g.start[o + 1]; e++) preds[fill[g.targets[e]]++] = o;
  }
  for (int32_t r : g.roots) preds[fill[r]++] = 0;
  // Postorder numbers by an explicit-stack DFS from 0.
  std::vector<int32_t> post(n, -1), order;
  order.reserve(n);
  std::vector<char> seen(n, 0);
  std::vector<std::pair<int32_t, int64_t>> stack;
  seen[0] = 1;
  stack.emplace_back(0, 0);
  while (!stack.empty()) {
    auto& [u, k] = stack.back();
    const int32_t* out = u == 0 ? g.roots.data() : g.out(u);
    int64_t deg = u == 0 ? static_cast<int64_t>(g.roots.size()) : g.outDegree(u);
    if (k < deg) {
      int32_t t = out[k++];
      if (!seen[t]) {
        seen[t] = 1;
        stack.emplace_back(t, 0);
      }
    } else {
      post[u] = static_cast<int32_t>(order.size());
      order.push_back(u);
      stack.pop_back();
    }
  }
  std::vector<int32_t> idom(n, -1);
  idom[0] = 0;
  auto intersect = [&](int32_t a, int32_t b) {
    while (a != b) {
      while (post[a] < post[b]) a = idom[a];
      while (post[b] < post[a]) b = idom[b];
    }
    return a;
  };
  bool changed = true;
  while (changed) {
    changed = false;
    for (int64_t i = static_cast<int64_t>(order.size()) - 2; i >= 0; i--) {
      int32_t b = order[i];
      int32_t nd = -1;
      for (int64_t e = pstart[b]; e < pstart[b + 1]; e++) {
        int32_t p = preds[e];
        if (idom[p] == -1) continue;
        nd = nd == -1 ? p : intersect(p, nd);
      }
      if (idom[b] != nd) {
        idom[b] = nd;
        changed = true;
      }
    }
  }
  return idom;
}

}  // namespace domgraph
