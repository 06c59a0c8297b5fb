// The file-backed registry: a set and a get of one value in a store of 1000
// values, beside the floor of any such store (replacing a file of the same
// size through a temporary file and a rename, and reading it back).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolnatives/WinRegistry.h"

namespace {

constexpr const char16_t* kKey = u"SOFTWARE\\Zorvane\\Bench";

std::u16string valueName(int i) {
  std::u16string name = u"value-";
  for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
  return name;
}

// A store of 1000 values (500 integers, 500 strings) in a fresh home.
struct Store {
  std::string home;
  Store() {
    char pattern[] = "/tmp/zor-registry-bench-XXXXXX";
    home = mkdtemp(pattern);
    setenv("ZORVANE_HOME", home.c_str(), 1);
    createWinRegKey(kKey, 1);
    for (int i = 0; i < 1000; i++) {
      if (i % 2 == 0) {
        setWinRegIntValue(kKey, valueName(i).c_str(), i, 1);
      } else {
        setWinRegStringValue(kKey, valueName(i).c_str(), u"C:\\Program Files\\Zorvane\\bin", 1);
      }
    }
  }
  ~Store() { std::system(("rm -rf '" + home + "'").c_str()); }
  std::string file() const { return home + "/.zor/registry/HKEY_LOCAL_MACHINE"; }
};

Store& store() {
  static Store s;
  return s;
}

void BM_RegistrySetInStoreOf1000(benchmark::State& state) {
  store();
  int i = 0;
  for (auto _ : state) {
    setWinRegIntValue(kKey, valueName((i++ % 500) * 2).c_str(), i, 1);
  }
}
BENCHMARK(BM_RegistrySetInStoreOf1000)->Unit(benchmark::kMicrosecond);

void BM_RegistryGetInStoreOf1000(benchmark::State& state) {
  store();
  int i = 0;
  for (auto _ : state) {
    char16_t* value = getWinRegStringValue(3, kKey, valueName((i++ % 500) * 2 + 1).c_str(), 1);
    benchmark::DoNotOptimize(value);
    free(value);
  }
}
BENCHMARK(BM_RegistryGetInStoreOf1000)->Unit(benchmark::kMicrosecond);

// The floor: the same bytes read, written to a new file and renamed over.
void BM_FileReplaceOfTheSameSize(benchmark::State& state) {
  std::string path = store().file();
  std::vector<char> bytes(1 << 20);
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = read(fd, bytes.data(), bytes.size());
    close(fd);
    std::string temporary = path + ".floor";
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    benchmark::DoNotOptimize(write(fd, bytes.data(), static_cast<size_t>(n)));
    close(fd);
    rename(temporary.c_str(), (path + ".copy").c_str());
  }
}
BENCHMARK(BM_FileReplaceOfTheSameSize)->Unit(benchmark::kMicrosecond);

}  // namespace
