/*
 * Runs the dominator driver from input file to idom file with both algorithms, "snca" and
 * "low_mem", and compares the results with independent oracles and with each other. Most tests
 * generate a graph, let runDriver write, run and read back, and then compare vectors or raw bytes.
 * The later tests cover deep recursion, the temporary spill files of the low-memory variant,
 * return codes and write errors. Two spill tests install a static hook that reports through
 * globals, and they must reset it before they end. Several expected log lines quote source line
 * numbers of the driver.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "toolnatives/DominatorComputerSnca_LowMem.h"
#include "toolnatives/DominatorTestSupport.h"

using domgraph::Graph;

namespace {

// Compares complete messages, so a prefix or suffix makes it fail; logContains below is the looser
// test for part of the text.
bool hasLine(const LogCapture& log, const std::string& text) {
  for (const std::string& m : log.messages()) {
    if (m == text) return true;
  }
  return false;
}

bool logContains(const LogCapture& log, const std::string& text) {
  return log.text().find(text) != std::string::npos;
}

// Every graph of 2 to 12 nodes over many seeds, both algorithms, against
// the naive iterative oracle.
TEST(Dominators, TinyGraphsMatchTheNaiveOracle) {
  LogCapture log;
  TempDir dir;
  int checked = 0;
  for (int32_t n = 2; n <= 12; n++) {
    for (uint64_t seed = 0; seed < 80; seed++) {
      // The seed differs for each pair because n stays below 131: n = 2 with seed 0 gives 2, n =
      // 12 with seed 79 gives 10361.
      Graph g = domgraph::anyReachableGraph(n, seed * 131 + n);
      std::vector<int32_t> expected = domgraph::naiveIdom(g);
      for (const char* algorithm : {"snca", "low_mem"}) {
        DriverRun run = runDriver(dir, g, algorithm);
        ASSERT_EQ(run.code, 0) << algorithm << " n=" << n << " seed=" << seed;
        // An assertion rather than an expectation: the first mismatch ends the test, and its n and
        // seed are enough to build the same graph again.
        ASSERT_EQ(run.idom, expected) << algorithm << " n=" << n << " seed=" << seed;
        checked++;
      }
    }
  }
  EXPECT_EQ(checked, 11 * 80 * 2);
  EXPECT_TRUE(dir.entries().empty());  // no spill file left behind
}

// The compression step moves every node's ancestor link up, whether or not
// its label changes; linking only changed labels gives idom[6] = 4 here.
TEST(Dominators, CompressionLinksEveryNodeOfThePath) {
  LogCapture log;
  TempDir dir;
  Graph g = domgraph::fromEdges(7, {{1, 4}, {1, 2}, {2, 3}, {3, 6}, {4, 6}, {4, 5}, {5, 2}}, {1});
  // Node 6 is reached by 1-2-3-6 and by 1-4-6, which share just node 1. Node 2 is reached directly
  // and by 1-4-5-2, so its dominator is 1 as well, while 5 has the single way through 4.
  std::vector<int32_t> expected{0, 0, 1, 2, 1, 4, 1};
  ASSERT_EQ(domgraph::naiveIdom(g), expected);
  for (const char* algorithm : {"snca", "low_mem"}) {
    DriverRun run = runDriver(dir, g, algorithm);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.idom, expected) << algorithm;
  }
}

TEST(Dominators, SmallShapes) {
  struct Case {
    const char* name;
    int32_t n;
    std::vector<std::pair<int32_t, int32_t>> edges;
    std::vector<int32_t> roots;
    // Indexed by node, with the virtual root 0 first. The roots hang below node 0, so a node
    // reached from two roots gets 0, and so does a root that another root refers to: with roots 1
    // and 2 and the edge 1 -> 2, node 2 can be entered without passing 1.
    std::vector<int32_t> idom;
  };
  const Case cases[] = {
      {"chain", 4, {{1, 2}, {2, 3}}, {1}, {0, 0, 1, 2}},
      {"diamond", 5, {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, {1}, {0, 0, 1, 1, 1}},
      {"two roots share a node", 4, {{1, 3}, {2, 3}}, {1, 2}, {0, 0, 0, 0}},
      {"a root referred to by a root", 4, {{1, 2}, {2, 3}}, {1, 2}, {0, 0, 0, 2}},
      {"duplicate roots, edges and self-edges", 4, {{1, 2}, {1, 2}, {2, 2}, {2, 3}, {3, 3}, {3, 1}}, {1, 1},
       {0, 0, 1, 2}},
      {"one node", 2, {}, {1}, {0, 0}},
      {"cycle through the root", 4, {{1, 2}, {2, 3}, {3, 1}}, {1}, {0, 0, 1, 2}},
  };
  LogCapture log;
  TempDir dir;
  for (const Case& c : cases) {
    Graph g = domgraph::fromEdges(c.n, c.edges, c.roots);
    // The handwritten answer is checked against the oracle first, so a mistake in the table is not
    // taken for one in the driver.
    ASSERT_EQ(domgraph::naiveIdom(g), c.idom) << c.name;
    for (const char* algorithm : {"snca", "low_mem"}) {
      DriverRun run = runDriver(dir, g, algorithm);
      EXPECT_EQ(run.code, 0) << c.name;
      EXPECT_EQ(run.idom, c.idom) << c.name << " " << algorithm;
    }
  }
}

// Random and heap-like graphs against Boost's Lengauer-Tarjan; the two
// variants' files must be byte-identical.
TEST(Dominators, MediumGraphsMatchBoostAndEachOther) {
  LogCapture log;
  TempDir dir;
  const int32_t scale = kSanitized ? 1 : 4;
  const Graph graphs[] = {
      domgraph::randomGraph(5000 * scale, 15000 * scale, 1),
      domgraph::randomGraph(3000 * scale, 4000 * scale, 2, 20),
      domgraph::heapLikeGraph(20000 * scale, 3),
      domgraph::heapLikeGraph(20000 * scale, 8),
      domgraph::permuted(domgraph::heapLikeGraph(10000 * scale, 5), 6),
  };
  int index = 0;
  for (const Graph& g : graphs) {
    std::vector<int32_t> expected = boostIdom(g);
    DriverRun snca = runDriver(dir, g, "snca");
    DriverRun lowMem = runDriver(dir, g, "low_mem");
    EXPECT_EQ(snca.code, 0);
    EXPECT_EQ(lowMem.code, 0);
    EXPECT_EQ(snca.idom, expected) << "graph " << index;
    // The low-memory result is compared through the bytes alone; since the snca result was held
    // against the oracle, equality covers both. EXPECT_TRUE on a comparison keeps a failure from
    // printing the vectors.
    EXPECT_TRUE(snca.bytes == lowMem.bytes) << "graph " << index;
    // The file has 4 bytes for each of the nodes 1 to n - 1; node 0 is not stored, and runDriver
    // puts its 0 in front when it builds idom.
    EXPECT_EQ(snca.bytes.size(), 4u * (g.n - 1));
    index++;
  }
}

// The shapes that make the dominator climb long: listener lists (a list
// whose cells each hold an object that a holder outside the list also
// refers to), long paths with back and skipping edges, and dense fans.
// Small ones against the naive oracle, larger ones against Boost; the two
// variants' files are byte-identical throughout.
TEST(Dominators, ListenerListsLongPathsAndFansMatchTheOracles) {
  LogCapture log;
  TempDir dir;
  std::vector<Graph> tiny;
  for (int32_t cells = 0; cells <= 30; cells++) {
    tiny.push_back(domgraph::listenerListGraph(cells));
    tiny.push_back(domgraph::listenerListGraph(cells, true));
  }
  // Widths 1, 8, 15, 22 and 29.
  for (int32_t width = 1; width <= 30; width += 7) tiny.push_back(domgraph::denseFanGraph(width));
  for (uint64_t seed = 0; seed < 10; seed++) {
    tiny.push_back(domgraph::longPathGraph(64, seed, seed % 2 == 0));
    tiny.push_back(domgraph::permuted(domgraph::listenerListGraph(20), seed));
  }
  for (const Graph& g : tiny) {
    // Guards the input of the naive oracle: raising a loop bound above so far that a graph exceeds
    // 64 nodes fails here and not in the comparison.
    ASSERT_LE(g.n, 64);
    std::vector<int32_t> expected = domgraph::naiveIdom(g);
    DriverRun snca = runDriver(dir, g, "snca");
    DriverRun lowMem = runDriver(dir, g, "low_mem");
    ASSERT_EQ(snca.code, 0) << "n=" << g.n;
    ASSERT_EQ(snca.idom, expected) << "n=" << g.n;
    ASSERT_TRUE(snca.bytes == lowMem.bytes) << "n=" << g.n;
  }

  const int32_t scale = kSanitized ? 1 : 5;
  const Graph graphs[] = {
      domgraph::listenerListGraph(10000 * scale),
      domgraph::listenerListGraph(10000 * scale, true),
      domgraph::permuted(domgraph::listenerListGraph(4000 * scale), 3),
      domgraph::longPathGraph(40000 * scale, 4, true),
      domgraph::longPathGraph(40000 * scale, 5, false),
      domgraph::denseFanGraph(kSanitized ? 150 : 500),
  };
  int index = 0;
  for (const Graph& g : graphs) {
    std::vector<int32_t> expected = boostIdom(g);
    DriverRun snca = runDriver(dir, g, "snca");
    DriverRun lowMem = runDriver(dir, g, "low_mem");
    EXPECT_EQ(snca.code, 0) << "graph " << index;
    EXPECT_EQ(lowMem.code, 0) << "graph " << index;
    EXPECT_TRUE(snca.idom == expected) << "graph " << index;
    EXPECT_TRUE(snca.bytes == lowMem.bytes) << "graph " << index;
    index++;
  }
  // Every x of a listener list is dominated by the root alone.
  Graph list = domgraph::listenerListGraph(1000);
  DriverRun run = runDriver(dir, list, "snca");
  // The size is asserted before the loop indexes the vector. With 1000 cells the x nodes start at
  // 1003, so the loop reads entries 1003 to 2002.
  ASSERT_EQ(run.idom.size(), static_cast<size_t>(list.n));
  for (int32_t k = 0; k < 1000; k++) ASSERT_EQ(run.idom[1003 + k], 1) << k;
  EXPECT_TRUE(dir.entries().empty());
}

// A million nodes against the iterative algorithm of Cooper, Harvey and
// Kennedy (a smaller graph in the sanitizer build).
TEST(Dominators, LargeGraphsMatchTheIterativeOracle) {
  LogCapture log;
  TempDir dir;
  const int32_t n = kSanitized ? 200000 : 1000000;
  const Graph graphs[] = {
      domgraph::randomGraph(n, 3LL * n, 11),
      domgraph::heapLikeGraph(n, 12),
  };
  for (const Graph& g : graphs) {
    // One oracle run serves both algorithms, and it stays practical at sizes the naive one is not
    // used for.
    std::vector<int32_t> expected = domgraph::chkIdom(g);
    DriverRun snca = runDriver(dir, g, "snca");
    DriverRun lowMem = runDriver(dir, g, "low_mem");
    ASSERT_EQ(snca.code, 0);
    ASSERT_EQ(lowMem.code, 0);
    EXPECT_TRUE(snca.idom == expected);
    EXPECT_TRUE(snca.bytes == lowMem.bytes);
  }
  EXPECT_TRUE(dir.entries().empty());
}

// Runs body on a thread with the default 8 MiB stack of a process.
void onEightMegabyteStack(void (*body)(void*), void* arg) {
  // Packs function and argument into the single pointer a thread receives. It lives on the
  // caller's stack, which is valid because the join below waits for the thread before this
  // function returns.
  struct Call {
    void (*body)(void*);
    void* arg;
  } call{body, arg};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8 << 20 is 8388608 bytes. Setting it explicitly keeps the test independent of the stack limit
  // of the shell that starts it.
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  // A failed assertion here leaves just this helper, not the calling test. The caller still
  // notices, because DriverRun::code starts at -1 and the test then asserts 0.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  Call* c = static_cast<Call*>(p);
                  c->body(c->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Carries the inputs into the thread and the result back out. The directory is borrowed and has to
// outlive the thread, which joining guarantees.
struct ChainRun {
  const TempDir* dir;
  int32_t n;
  std::string algorithm;
  DriverRun result;
};

// A chain of ten million nodes (a million in the sanitizer build): no stage
// may recurse along it.
TEST(Dominators, LongChainOnADefaultStack) {
  LogCapture log;
  TempDir dir;
  // The count includes node 0, so the chain itself has n - 1 nodes.
  const int32_t n = kSanitized ? 1000001 : 10000001;
  Graph g = domgraph::chainGraph(n);
  std::string in = dir.file("chain.in");
  ASSERT_TRUE(domgraph::writeInputFile(g, in));
  // The runs need just the file, so the graph's arrays are released before the driver allocates
  // its own.
  g = Graph();
  std::vector<unsigned char> reference;
  for (const char* algorithm : {"snca", "low_mem"}) {
    ChainRun run{&dir, n, algorithm, {}};
    // The lambda captures nothing, which is what lets it convert to the plain function pointer the
    // helper takes; its data arrives through p.
    onEightMegabyteStack(
        [](void* p) {
          ChainRun* r = static_cast<ChainRun*>(p);
          std::string out = r->dir->file("chain." + r->algorithm);
          // The temporary strings behind these c_str() pointers live until the end of the full
          // expression, which spans the whole call.
          r->result.code = runDominatorComputation(ZString(r->dir->file("chain.in").c_str()),
                                                   ZString(out.c_str()), ZString(r->algorithm.c_str()),
                                                   ZString(r->dir->path().c_str()));
          r->result.bytes = readBytes(out);
          ::unlink(out.c_str());
        },
        &run);
    ASSERT_EQ(run.result.code, 0) << algorithm;
    ASSERT_EQ(run.result.bytes.size(), 4u * (n - 1));
    // Entry i belongs to node i + 1, so node 1 is at index 0 and has dominator 0. Node 5 is at
    // index 4 and must hold 4, its predecessor in the chain.
    const int32_t* idom = reinterpret_cast<const int32_t*>(run.result.bytes.data());
    bool chain = idom[0] == 0;
    // Folds millions of comparisons into one flag and stops at the first mismatch.
    for (int32_t v = 2; v < n && chain; v++) chain = idom[v - 1] == v - 1;
    EXPECT_TRUE(chain) << algorithm;
    // The first algorithm supplies the reference, the second must reproduce it byte for byte.
    if (reference.empty()) {
      reference = run.result.bytes;
    } else {
      EXPECT_TRUE(reference == run.result.bytes);
    }
  }
  ::unlink(in.c_str());
}

// The spill files of a chain 1 -> 2 -> 3 rooted at 1.
std::vector<std::vector<unsigned char>> capturedSpills;
// The hooks below capture nothing and hand their findings out through these globals. They keep
// their contents between tests, so a test clears the ones it reads before it starts a run.
std::vector<std::string> capturedPaths;

TEST(Dominators, SpillFilesAreExactAndRemoved) {
  LogCapture log;
  TempDir dir;
  capturedSpills.clear();
  capturedPaths.clear();
  // The hook is called while the spill files still exist, the one point in the run where their
  // contents can be read. It records the paths in the order parent, node2ordinal, brt, which the
  // indexes 0 to 2 below rely on.
  DominatorComputerSnca_LowMem::beforeSpillFilesDeleted = [](const DominatorSpillFiles& files) {
    for (const ZString* p : {&files.parentPath, &files.node2ordinalPath, &files.brtPath}) {
      // The string is built from text and length, so it does not depend on a terminating zero.
      capturedPaths.emplace_back(p->text, static_cast<size_t>(p->length));
      capturedSpills.push_back(readBytes(capturedPaths.back()));
    }
  };
  Graph g = domgraph::fromEdges(4, {{1, 2}, {2, 3}}, {1});
  DriverRun run = runDriver(dir, g, "low_mem");
  // The hook is static and would fire in later low-memory runs. It is reset before the first
  // assertion that could leave the test early.
  DominatorComputerSnca_LowMem::beforeSpillFilesDeleted = nullptr;
  ASSERT_EQ(run.code, 0);
  ASSERT_EQ(capturedSpills.size(), 3u);
  // Copies the bytes into integers instead of casting the pointer; the check avoids handing memcpy
  // the data pointer of an empty vector.
  auto ints = [](const std::vector<unsigned char>& bytes) {
    std::vector<int32_t> v(bytes.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
  };
  // In this chain node numbers and visiting numbers coincide, so both files can be read directly:
  // entry 3 holds 2, the parent of node 3, and entry 1 holds the virtual root 0.
  EXPECT_EQ(ints(capturedSpills[0]), (std::vector<int32_t>{0, 0, 1, 2}));        // parents
  EXPECT_EQ(ints(capturedSpills[1]), (std::vector<int32_t>{0, 1, 2, 3}));        // numbers
  // Each list is a count followed by its entries, from the highest number down: (1, 2) says node 3
  // has one referrer, node 2; (1, 1) belongs to node 2, and (1, 0) to node 1, referred to by the
  // virtual root.
  EXPECT_EQ(ints(capturedSpills[2]), (std::vector<int32_t>{1, 2, 1, 1, 1, 0}));  // lists of 3, 2, 1
  for (const std::string& p : capturedPaths) {
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. The names carry the process id.
    EXPECT_EQ(p.rfind(dir.path() + "/zortmp_" + std::to_string(getpid()) + "_", 0), 0u) << p;
    struct stat st;
    EXPECT_NE(::stat(p.c_str(), &st), 0) << p << " is left behind";
  }
  EXPECT_NE(capturedPaths[0].find("_parent.tmp"), std::string::npos);
  EXPECT_NE(capturedPaths[1].find("_node2ordinal.tmp"), std::string::npos);
  EXPECT_NE(capturedPaths[2].find("_brt.tmp"), std::string::npos);
  EXPECT_TRUE(logContains(log, "File opened for writing: " + capturedPaths[0]));
  EXPECT_TRUE(dir.entries().empty());
}

// A run that fails after its spill files exist removes them on the way out;
// a file someone else put at one of their names stays.
TEST(Dominators, SpillFilesAreRemovedWhenTheRunFails) {
  LogCapture log;
  TempDir dir;
  capturedPaths.clear();
  DominatorComputerSnca_LowMem::beforeSpillFilesDeleted = [](const DominatorSpillFiles& files) {
    for (const ZString* p : {&files.parentPath, &files.node2ordinalPath, &files.brtPath}) {
      capturedPaths.emplace_back(p->text, static_cast<size_t>(p->length));
    }
    // Fails the run after the three paths are recorded and while the files are on disk, so their
    // removal has to come from the error path.
    fatalError(ZString("stop"), "test", 1);
  };
  Graph g = domgraph::randomGraph(3000, 9000, 4);
  DriverRun run = runDriver(dir, g, "low_mem");
  DominatorComputerSnca_LowMem::beforeSpillFilesDeleted = nullptr;
  EXPECT_EQ(run.code, 101);
  ASSERT_EQ(capturedPaths.size(), 3u);
  for (const std::string& p : capturedPaths) {
    struct stat st;
    EXPECT_NE(::stat(p.c_str(), &st), 0) << p << " is left behind";
  }
  EXPECT_TRUE(dir.entries().empty());

  // A name that is taken stops the run at that file: the files made before
  // it go, the file someone else put there stays.
  std::string planted;
  {
    // The inner block ends the life of the spill file object, so the directory is inspected after
    // its cleanup has run.
    DominatorSpillFiles files(ZString(dir.path().c_str()), ZString("p"));
    planted.assign(files.node2ordinalPath.text, static_cast<size_t>(files.node2ordinalPath.length));
    // Takes the second of the three names before the object creates that file; the first can still
    // be created normally.
    writeInts(planted, {42});
    SpillFileWriter parents;
    files.create(parents, files.parentPath);
    parents.writeInt(0);
    parents.close();
    SpillFileWriter numbers;
    EXPECT_THROW(files.create(numbers, files.node2ordinalPath), ZORRuntimeException);
  }
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"p_node2ordinal.tmp"}));
  // The integer 42 in little-endian bytes, so the foreign file kept its contents as well as its
  // name.
  EXPECT_EQ(readBytes(planted), (std::vector<unsigned char>{42, 0, 0, 0}));
}

// A spill file is never written through an existing name: a planted link
// stops the run instead of redirecting its data.
TEST(Dominators, SpillFilesNeverReuseAnExistingName) {
  LogCapture log;
  TempDir dir;
  std::string victim = dir.file("victim");
  writeInts(victim, {7});
  std::string planted = dir.file("planted_parent.tmp");
  // Opening the link in an ordinary write mode would follow it and truncate the victim, so the
  // writer has to refuse a name that exists even as a link.
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  SpillFileWriter writer;
  EXPECT_THROW(writer.open(ZString(planted.c_str())), ZORRuntimeException);
  EXPECT_TRUE(logContains(log, "DominatorComputerSnca_LowMem.cpp:35: Failed to open file for writing: " + planted));
  EXPECT_EQ(readBytes(victim), (std::vector<unsigned char>{7, 0, 0, 0}));
}

// The return codes of the driver with their log lines.
TEST(Dominators, ReturnCodes) {
  TempDir dir;
  struct Case {
    const char* name;
    // The integers are N, then for each node from 1 to N - 1 a count and its targets, then the
    // number of roots and the roots. {3, 1, 2, 0, 1, 1} reads as N = 3, node 1 refers to 2, node 2
    // refers to nothing, one root, node 1. {4, 1, 2, 0, 0, 1, 1} leaves node 3 without a referrer,
    // hence the unreachable case.
    std::vector<int32_t> input;  // empty: no input file at all
    const char* algorithm;
    int32_t code;
    std::string line;  // a log line of the run ("" = only the return code line)
  };
  const std::string missingDir = dir.file("missing/dir");
  // Some expected lines quote line numbers of the driver's sources, so an edit that shifts those
  // places has to be followed here. In the truncated case node 1 announces two targets and the
  // file ends after one; the absent value is reported as target 0.
  const Case cases[] = {
      {"valid", {3, 1, 2, 0, 1, 1}, "snca", 0, "OK"},
      {"valid low_mem", {3, 1, 2, 0, 1, 1}, "low_mem", 0, "OK"},
      {"no input", {}, "snca", 2, "Failed to open input file: " + dir.file("in")},
      {"bad count", {3, -1, 0, 1, 1}, "snca", 4, "bad refCount: -1"},
      {"null target", {3, 1, 0, 0, 1, 1}, "snca", 5, "bad target: 0"},
      {"target too large", {3, 1, 3, 0, 1, 1}, "snca", 5, "bad target: 3"},
      {"truncated", {3, 2, 2}, "snca", 5, "bad target: 0"},
      {"bad root", {3, 1, 2, 0, 1, 3}, "snca", 6, "bad root: 3"},
      {"root 0", {3, 1, 2, 0, 2, 1, 0}, "low_mem", 6, "bad root: 0"},
      {"capitals", {3, 1, 2, 0, 1, 1}, "SNCA", 7, "error: unsupported algorithm: SNCA"},
      {"trailing blank", {3, 1, 2, 0, 1, 1}, "snca ", 7, "error: unsupported algorithm: snca "},
      {"negative N", {-5}, "snca", 100, "error: exception caught at Dominators.cpp:170"},
      {"most negative N", {INT32_MIN}, "low_mem", 100, "error: exception caught at Dominators.cpp:170"},
      {"no roots", {3, 1, 2, 0, 0}, "snca", 101, "error: exception caught at Dominators.cpp:174"},
      {"no roots low_mem", {3, 1, 2, 0, 0}, "low_mem", 101, "error: exception caught at Dominators.cpp:174"},
      {"unreachable", {4, 1, 2, 0, 0, 1, 1}, "snca", 101, "_dcc: 1: n=3"},
      {"unreachable low_mem", {4, 1, 2, 0, 0, 1, 1}, "low_mem", 101, "_dcc: 1: n=3"},
      {"too large", {1073741823}, "snca", 101, "error at RefTable.cpp:10: RefTable is too large, size=1073741823"},
      // A node count the file cannot hold is found before anything of its
      // size is allocated; the code is the one the short file gives.
      {"N beyond the file", {1073741822, 0, 0}, "snca", 101,
       "error at Dominators.cpp:62: the input file holds 12 bytes, too few for N = 1073741822 nodes"},
      {"N beyond the file low_mem", {1073741822, 1, 5, 0}, "low_mem", 101, "error: exception caught at Dominators.cpp:174"},
      {"N beyond the file, cut in a list", {1073741822, 2, 1}, "snca", 5, "bad target: 0"},
      {"N beyond the file, bad count", {1073741822, 0, -3}, "snca", 4, "bad refCount: -3"},
      {"N beyond the file, bad target", {1000, 1, 1000}, "snca", 5, "bad target: 1000"},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so a line logged by an earlier case cannot satisfy this one.
    LogCapture log;
    std::string in = dir.file("in");
    std::string out = dir.file("out");
    ::unlink(in.c_str());
    ::unlink(out.c_str());
    // The file of the previous case was unlinked just above, so an empty input really means that
    // no file exists.
    if (!c.input.empty()) writeInts(in, c.input);
    i32 code = runDominatorComputation(ZString(in.c_str()), ZString(out.c_str()), ZString(c.algorithm),
                                       ZString(dir.path().c_str()));
    EXPECT_EQ(code, c.code) << c.name;
    // The case name selects this check, so renaming a case that starts with "N beyond" would
    // silently drop it.
    if (std::string(c.name).find("N beyond") == 0) {
      EXPECT_FALSE(logContains(log, "BIA_P=r-sc")) << c.name << ": allocated for N\n" << log.text();
    }
    for (const std::string& name : dir.entries()) EXPECT_NE(name.rfind("zortmp_", 0), 0u) << c.name << ": " << name;
    bool found = false;
    for (const std::string& m : log.messages()) found = found || m.find(c.line) != std::string::npos;
    EXPECT_TRUE(found) << c.name << ": no line " << c.line << "\n" << log.text();
    // Accepts the line with unknown memory figures as well as with real ones.
    EXPECT_TRUE(hasLine(log, "[m: ? ?] Natives_dc: return code " + std::to_string(c.code)) ||
                logContains(log, "Natives_dc: return code " + std::to_string(c.code)))
        << c.name;
    if (c.code == 0) {
      // Node 1 hangs below the virtual root and node 2 below node 1.
      EXPECT_EQ(domgraph::readIdomFile(out), (std::vector<int32_t>{0, 1})) << c.name;
    } else if (c.code >= 4 && c.code <= 7) {
      // These codes come from failures after the output file was opened but before a result was
      // written, so an empty file remains.
      struct stat st;
      ASSERT_EQ(::stat(out.c_str(), &st), 0) << c.name;
      EXPECT_EQ(st.st_size, 0) << c.name << ": the output file exists and is empty";
    }
  }
  {
    LogCapture log;
    std::string in = dir.file("in");
    writeInts(in, {3, 1, 2, 0, 1, 1});
    std::string out = missingDir + "/out";
    EXPECT_EQ(runDominatorComputation(ZString(in.c_str()), ZString(out.c_str()), ZString("snca"), ZString("")), 3);
    EXPECT_TRUE(logContains(log, "Failed to open output file: " + out));
  }
  for (const char* algorithm : {"snca", "low_mem"}) {
    // The output is the input, by its name or through a hard link: refused
    // before anything is opened for writing, the input stays as it was.
    std::string in = dir.file("in");
    std::string link = dir.file("link");
    writeInts(in, {3, 1, 2, 0, 1, 1});
    ::unlink(link.c_str());
    // A hard link cannot be made over an existing name, so the one from the previous algorithm is
    // removed first. Input and output then share one inode under different names, which comparing
    // path strings would not reveal.
    ASSERT_EQ(::link(in.c_str(), link.c_str()), 0);
    for (const std::string& out : {in, link}) {
      LogCapture log;
      EXPECT_EQ(runDominatorComputation(ZString(in.c_str()), ZString(out.c_str()), ZString(algorithm),
                                        ZString(dir.path().c_str())),
                3);
      EXPECT_TRUE(hasLine(log, "error: the output file is the input file: " + out)) << log.text();
      EXPECT_TRUE(hasLine(log, "Failed to open output file: " + out)) << log.text();
      EXPECT_EQ(readBytes(in), readBytes(dir.file("link")));
      // Six integers of 4 bytes. Both names reach the same file, so their equality alone would not
      // reveal a truncation; the size does.
      EXPECT_EQ(readBytes(in).size(), 24u) << algorithm;
    }
  }
  {
    // An unwritable temporary directory stops the low-memory run at its
    // first spill file.
    LogCapture log;
    std::string in = dir.file("in");
    writeInts(in, {3, 1, 2, 0, 1, 1});
    std::string out = dir.file("out");
    EXPECT_EQ(runDominatorComputation(ZString(in.c_str()), ZString(out.c_str()), ZString("low_mem"),
                                      ZString(missingDir.c_str())),
              101);
    // The part of the name between the process id and the suffix is not fixed here, so the message
    // is checked in two pieces.
    EXPECT_TRUE(logContains(log, "Failed to open file for writing: " + missingDir + "/zortmp_" +
                                     std::to_string(getpid()) + "_"));
    EXPECT_TRUE(logContains(log, "_parent.tmp"));
  }
  for (const std::string& name : dir.entries()) ::unlink(dir.file(name).c_str());
}

// Write failures come from a file-size limit in a child process: the idom
// file (code 8) and a spill file (code 101).
TEST(Dominators, WriteFailures) {
  TempDir dir;
  // The exact result is 2999 * 4 = 11996 bytes, which is above the limit of 8192 set below; a
  // shorter chain could fit and nothing would fail.
  Graph g = domgraph::chainGraph(3000);  // 12 KB of results, spill files as large
  std::string in = dir.file("in");
  ASSERT_TRUE(domgraph::writeInputFile(g, in));
  struct Case {
    const char* algorithm;
    int32_t code;
    const char* line;
  };
  const Case cases[] = {
      {"snca", 8, "write error: File too large"},
      {"low_mem", 101, "write error: File too large"},
  };
  for (const Case& c : cases) {
    std::string logPath = dir.file("log.txt");
    // The limit and the signal setting belong to the child, so the test process can go on writing
    // files. The input was written before the limit applies.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default this signal ends the process when a write passes the limit. Ignored, it lets
      // the write fail with an error that the driver can log and turn into a return code.
      std::signal(SIGXFSZ, SIG_IGN);
      FILE* logFile = std::fopen(logPath.c_str(), "w");
      // Sends the child's log to a file, since the parent cannot see its memory. The limit applies
      // to this file too, so the log has to stay below 8192 bytes.
      LogConfig::logFile = logFile;
      LogConfig::configured = true;
      LogConfig::stdErrOnlyChecked = true;
      LogConfig::stdErrOnly = false;
      struct rlimit limit = {8192, 8192};
      setrlimit(RLIMIT_FSIZE, &limit);
      i32 code = runDominatorComputation(ZString(in.c_str()), ZString(dir.file("out").c_str()),
                                         ZString(c.algorithm), ZString(dir.path().c_str()));
      // _exit does not flush stdio buffers, so without this the parent could find the log
      // incomplete.
      std::fflush(logFile);
      // Leaves at once, without returning into the test framework or running the TempDir
      // destructor, which would delete the directory the parent still reads. An exit status keeps
      // 8 bits, enough for 8 and 101.
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal fails here, before its status is read as a return code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << c.algorithm;
    std::vector<unsigned char> text = readBytes(logPath);
    std::string logText(text.begin(), text.end());
    EXPECT_NE(logText.find(c.line), std::string::npos) << c.algorithm << "\n" << logText;
    // A full disk does not stay full: the spill files written so far are gone.
    for (const std::string& name : dir.entries()) EXPECT_NE(name.rfind("zortmp_", 0), 0u) << name;
  }
  for (const std::string& name : dir.entries()) ::unlink(dir.file(name).c_str());
}

}  // namespace
