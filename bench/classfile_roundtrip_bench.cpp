// Round trip of every class of a directory (the JDK's java.base module in
// bench/classfile_roundtrip.sh) through the class-file model: read, write
// back, one thread. Reports classes per second and MB/s.
//
// The directory comes from the environment variable ZOR_BENCH_CLASSES.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"

namespace {

std::vector<ZVector<unsigned char>*>& classes() {
    static std::vector<ZVector<unsigned char>*> all = [] {
        std::vector<ZVector<unsigned char>*> result;
        const char* dir = std::getenv("ZOR_BENCH_CLASSES");
        if (dir == nullptr) return result;
        std::vector<std::filesystem::path> files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            if (e.is_regular_file() && e.path().extension() == ".class") files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            result.push_back(new ZVector<unsigned char>(bytes.data(), static_cast<int>(bytes.size())));
        }
        return result;
    }();
    return all;
}

void BM_ClassFileRoundTrip(benchmark::State& state) {
    // The one invalid class (module-info) logs its reason; keep the
    // console quiet while timing.
    LogConfig::quiet = true;
    auto& all = classes();
    if (all.empty()) {
        state.SkipWithError("set ZOR_BENCH_CLASSES to a directory of class files");
        return;
    }
    i64 bytes = 0;
    for (auto* c : all) bytes += c->size;
    ZVector<unsigned char> out(1 << 20);
    for (auto _ : state) {
        i64 written = 0;
        for (auto* c : all) {
            out.size = 0;
            DataInput in(c);
            ClassFile classFile(in);
            if (!classFile.isInvalid()) {
                DataOutput o(&out);
                classFile.write(o);
                written += out.size;
            }
        }
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<i64>(all.size()));
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["classes"] = static_cast<double>(all.size());
}

}  // namespace

BENCHMARK(BM_ClassFileRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(3.0);
