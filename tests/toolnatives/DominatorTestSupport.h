#pragma once

// Running the dominator driver on generated graphs in a private temporary
// directory, and the Boost oracle.

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dominator_tree.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/LogCapture.h"
#include "toolnatives/DominatorGraphs.h"
#include "toolnatives/Dominators.h"

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A private directory below the temporary directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zor_dom_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
  }
  ~TempDir() {
    for (const std::string& name : entries()) ::unlink((path_ + "/" + name).c_str());
    ::rmdir(path_.c_str());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
  }

 private:
  std::string path_;
};

inline std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeInts(const std::string& path, const std::vector<int32_t>& values) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!values.empty()) std::fwrite(values.data(), 4, values.size(), f);
  std::fclose(f);
}

struct DriverRun {
  int32_t code = -1;
  std::vector<int32_t> idom;  // nodes 0..n-1, idom[0] = 0
  std::vector<unsigned char> bytes;
};

// Writes the graph's input file and runs the driver on it.
inline DriverRun runDriver(const TempDir& dir, const domgraph::Graph& g, const char* algorithm,
                           const std::string& tag = "g") {
  DriverRun run;
  std::string in = dir.file(tag + ".in");
  std::string out = dir.file(tag + "." + algorithm + ".idom");
  EXPECT_TRUE(domgraph::writeInputFile(g, in));
  run.code = runDominatorComputation(ZString(in.c_str()), ZString(out.c_str()), ZString(algorithm),
                                     ZString(dir.path().c_str()));
  run.bytes = readBytes(out);
  run.idom.push_back(0);
  std::vector<int32_t> values = domgraph::readIdomFile(out);
  run.idom.insert(run.idom.end(), values.begin(), values.end());
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  return run;
}

// Lengauer-Tarjan of the Boost Graph Library, from the virtual root 0, on
// the calling thread's stack.
inline std::vector<int32_t> boostIdomOnThisStack(const domgraph::Graph& g) {
  using G = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
  using V = boost::graph_traits<G>::vertex_descriptor;
  G bg(g.n);
  for (int32_t r : g.roots) boost::add_edge(0, r, bg);
  for (int32_t o = 1; o < g.n; o++) {
    for (int64_t e = g.start[o]; e < g.start[o + 1]; e++) boost::add_edge(o, g.targets[e], bg);
  }
  std::vector<V> dom(g.n, boost::graph_traits<G>::null_vertex());
  auto index = boost::get(boost::vertex_index, bg);
  boost::lengauer_tarjan_dominator_tree(bg, boost::vertex(0, bg),
                                        boost::make_iterator_property_map(dom.begin(), index));
  std::vector<int32_t> idom(g.n, 0);
  for (int32_t v = 1; v < g.n; v++) {
    idom[v] = dom[v] == boost::graph_traits<G>::null_vertex() ? -1 : static_cast<int32_t>(dom[v]);
  }
  return idom;
}

// Lengauer-Tarjan of the Boost Graph Library, from the virtual root 0.
// Its path compression recurses as deep as the longest path it compresses,
// so it runs on a thread with a stack of 1 GiB (pages are used as touched).
inline std::vector<int32_t> boostIdom(const domgraph::Graph& g) {
  struct Call {
    const domgraph::Graph* graph;
    std::vector<int32_t> result;
  } call{&g, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(1) << 30);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    Call* c = static_cast<Call*>(p);
    c->result = boostIdomOnThisStack(*c->graph);
    return nullptr;
  };
  EXPECT_EQ(pthread_create(&thread, &attr, body, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return call.result;
}
