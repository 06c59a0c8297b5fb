// Dominator computation at scale: generates dominator input files (random,
// heap-like, a listener list and one long chain) at 1M, 5M and 10M nodes and
// runs the dominators tool on them with each algorithm in a child process,
// side by side with Boost's Lengauer-Tarjan on the same files, reporting wall
// time, time per node, the child's peak RSS and the bytes of the spill
// files, and at the end a table of the ratios against Boost.
//
// The listener list (root -> {cell 1, holder}, cell k -> {cell k+1, x k},
// holder -> every x) is the shape of real heaps that makes the climb of the
// immediate-dominator step long: its time per node must stay flat as N grows.
//
//   build/bench/dominators_bench [--benchmark_filter=...]
//   ZOR_BENCH_DIR=/path  directory for the input and spill files (default:
//                        the temporary directory)
// Boost's runs need about 1 KB per node; a run that would not fit in the
// memory available is skipped with a note.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dominator_tree.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../tests/toolnatives/DominatorGraphs.h"

namespace {

std::string exeDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string p(buf);
  return p.substr(0, p.rfind('/'));
}

std::string workDir() {
  static std::string dir = [] {
    const char* base = std::getenv("ZOR_BENCH_DIR");
    if (base == nullptr || *base == 0) base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zor_dombench_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data()) == nullptr) std::abort();
    return std::string(buf.data());
  }();
  return dir;
}

struct Input {
  std::string path;
  int32_t n;
  int64_t edges;
};

// Input files are made once per kind and size.
Input inputFor(const std::string& kind, int32_t n) {
  static std::map<std::string, Input> made;
  std::string key = kind + std::to_string(n);
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  // The runs of one input come one after the other: the earlier files go.
  for (auto& [name, input] : made) unlink(input.path.c_str());
  made.clear();
  domgraph::Graph g;
  if (kind == "random") {
    g = domgraph::randomGraph(n, 3LL * n, 42, n / 500);
  } else if (kind == "heap") {
    g = domgraph::heapLikeGraph(n, 7);
  } else if (kind == "listeners") {
    g = domgraph::listenerListGraph((n - 3) / 2);
  } else {
    g = domgraph::chainGraph(n);
  }
  Input in{workDir() + "/" + key + ".in", g.n, g.edgeCount()};
  if (!domgraph::writeInputFile(g, in.path)) std::abort();
  made[key] = in;
  return in;
}

// Total size of the files closed after writing in a directory, measured at
// each close (the spill files are complete then).
class SpillWatcher {
 public:
  explicit SpillWatcher(const std::string& dir) : dir_(dir) {
    fd_ = inotify_init1(IN_NONBLOCK);
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE);
    thread_ = std::thread([this] { loop(); });
  }
  ~SpillWatcher() {
    if (!stopped_) {
      stop_ = true;
      thread_.join();
    }
    if (fd_ >= 0) close(fd_);
  }
  int64_t bytes() {
    stop_ = true;
    thread_.join();
    drain();
    stopped_ = true;
    int64_t total = 0;
    for (auto& e : sizes_) total += e.second;
    return total;
  }

 private:
  void drain() {
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    while (fd_ >= 0 && (n = read(fd_, buf, sizeof(buf))) > 0) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len > 0) {
          std::string name = e->name;
          struct stat st;
          if (name.find("zortmp_") == 0 && stat((dir_ + "/" + name).c_str(), &st) == 0) {
            sizes_[name] = std::max<int64_t>(sizes_[name], st.st_size);
          }
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
  void loop() {
    while (!stop_) {
      drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::string dir_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  bool stopped_ = false;
  std::thread thread_;
  std::map<std::string, int64_t> sizes_;
};

struct ChildResult {
  double seconds = 0;
  int64_t peakRssBytes = 0;
  int status = -1;
};

ChildResult runChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ChildResult r;
  struct rusage usage;
  int status = 0;
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peakRssBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Results of the runs by kind, size and algorithm, for the closing table.
struct Measured {
  double seconds = 0;
  int64_t peakRssBytes = 0;
  int32_t nodes = 0;
};
std::map<std::string, std::map<int32_t, std::map<std::string, Measured>>>& results() {
  static std::map<std::string, std::map<int32_t, std::map<std::string, Measured>>> all;
  return all;
}

void report(benchmark::State& state, const std::string& kind, const std::string& algorithm, const Input& in,
            const ChildResult& r, int64_t spill) {
  state.SetIterationTime(r.seconds);
  state.counters["nodes"] = in.n;
  state.counters["edges"] = static_cast<double>(in.edges);
  state.counters["ns_per_node"] = r.seconds * 1e9 / in.n;
  state.counters["peak_rss_MB"] = static_cast<double>(r.peakRssBytes) / (1 << 20);
  state.counters["rss_B_per_node"] = static_cast<double>(r.peakRssBytes) / in.n;
  state.counters["spill_MB"] = static_cast<double>(spill) / (1 << 20);
  if (r.status != 0) {
    state.SkipWithError(("exit status " + std::to_string(r.status)).c_str());
    return;
  }
  results()[kind][static_cast<int32_t>(state.range(0))][algorithm] = {r.seconds, r.peakRssBytes, in.n};
}

// Bytes of memory the system can still hand out (MemAvailable).
int64_t availableMemory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return INT64_MAX;
  char line[256];
  int64_t kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "MemAvailable: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb < 0 ? INT64_MAX : kb * 1024;
}

void BM_Dominators(benchmark::State& state, const std::string& kind, const std::string& algorithm) {
  Input in = inputFor(kind, static_cast<int32_t>(state.range(0)));
  std::string tool = exeDir() + "/../tools/dominators/dominators";
  std::string out = workDir() + "/out.idom";
  for (auto _ : state) {
    SpillWatcher watcher(workDir());
    ChildResult r = runChild({tool, in.path, out, algorithm, workDir()});
    report(state, kind, algorithm, in, r, watcher.bytes());
  }
  unlink(out.c_str());
}

// Boost's peak memory, measured: about 830 bytes per node and 95 per edge.
constexpr int64_t kBoostBytesPerNode = 850;
constexpr int64_t kBoostBytesPerEdge = 100;

void BM_BoostLengauerTarjan(benchmark::State& state, const std::string& kind) {
  Input in = inputFor(kind, static_cast<int32_t>(state.range(0)));
  int64_t needed = kBoostBytesPerNode * in.n + kBoostBytesPerEdge * in.edges;
  for (auto _ : state) {
    if (availableMemory() < needed + needed / 4) {
      state.SkipWithError(("needs about " + std::to_string(needed >> 20) + " MB, more than is available").c_str());
      break;
    }
    ChildResult r = runChild({exeDir() + "/dominators_bench", "--boost-child", in.path});
    report(state, kind, "boost", in, r, 0);
  }
}

// The table of ratios: Boost's time and memory over ours, time per node.
void printSummary() {
  std::printf("\n%-10s %9s | %8s %8s %8s | %7s %7s | %8s %8s | %7s %7s %7s\n", "kind", "nodes", "snca s",
              "lowmem s", "boost s", "x snca", "x low", "mem snca", "mem low", "ns snca", "ns low", "ns boost");
  for (auto& [kind, sizes] : results()) {
    for (auto& [n, runs] : sizes) {
      auto get = [&](const char* a) { return runs.count(a) != 0 ? runs.at(a) : Measured(); };
      Measured sn = get("snca"), lm = get("low_mem"), bo = get("boost");
      auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
      auto perNode = [](const Measured& m) { return m.nodes > 0 ? m.seconds * 1e9 / m.nodes : 0.0; };
      std::printf("%-10s %9d | %8.2f %8.2f %8.2f | %7.1f %7.1f | %8.1f %8.1f | %7.0f %7.0f %7.0f\n", kind.c_str(), n,
                  sn.seconds, lm.seconds, bo.seconds, ratio(bo.seconds, sn.seconds), ratio(bo.seconds, lm.seconds),
                  ratio(static_cast<double>(bo.peakRssBytes), static_cast<double>(sn.peakRssBytes)),
                  ratio(static_cast<double>(bo.peakRssBytes), static_cast<double>(lm.peakRssBytes)), perNode(sn),
                  perNode(lm), perNode(bo));
    }
  }
  std::printf("(x: Boost's time over ours; mem: Boost's peak RSS over ours; ns: time per node; 0: not run)\n");
}

// Reads an input file and runs Boost's Lengauer-Tarjan on it (child mode).
int boostChild(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return 2;
  std::vector<int32_t> file;
  int32_t block[1 << 16];
  size_t got;
  while ((got = std::fread(block, 4, 1 << 16, f)) > 0) file.insert(file.end(), block, block + got);
  std::fclose(f);
  size_t at = 0;
  auto next = [&]() { return at < file.size() ? file[at++] : 0; };
  using G = boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS>;
  int32_t n = next();
  G g(n);
  for (int32_t o = 1; o < n; o++) {
    int32_t count = next();
    for (int32_t k = 0; k < count; k++) boost::add_edge(o, next(), g);
  }
  int32_t r = next();
  for (int32_t i = 0; i < r; i++) boost::add_edge(0, next(), g);
  std::vector<int32_t>().swap(file);
  std::vector<G::vertex_descriptor> dom(n);
  boost::lengauer_tarjan_dominator_tree(
      g, boost::vertex(0, g), boost::make_iterator_property_map(dom.begin(), boost::get(boost::vertex_index, g)));
  return dom.size() == static_cast<size_t>(n) ? 0 : 1;
}

void registerAll() {
  // By kind, then size: one input file at a time is needed, side by side.
  for (const char* kind : {"random", "heap", "listeners", "chain"}) {
    for (int32_t n : {1000000, 5000000, 10000000}) {
      std::string suffix = kind;
      for (const char* algorithm : {"snca", "low_mem"}) {
        benchmark::RegisterBenchmark((std::string("Dominators/") + algorithm + "/" + suffix).c_str(),
                                     [kind, algorithm](benchmark::State& s) { BM_Dominators(s, kind, algorithm); })
            ->Arg(n)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
      }
      benchmark::RegisterBenchmark((std::string("BoostLengauerTarjan/") + suffix).c_str(),
                                   [kind](benchmark::State& s) { BM_BoostLengauerTarjan(s, kind); })
          ->Arg(n)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

void removeWorkDir() {
  std::string dir = workDir();
  std::string cmd = "rm -rf '" + dir + "'";
  if (dir.find("zor_dombench_") != std::string::npos) {
    int ignored = std::system(cmd.c_str());
    (void)ignored;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--boost-child") == 0) return boostChild(argv[2]);
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  removeWorkDir();
  return 0;
}
