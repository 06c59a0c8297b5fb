// The file memory mapper against pwrite: 4-byte big-endian values written
// in place into a 256 MB file, at offsets that mostly follow each other
// closely with a jump to anywhere in the file one time in ten (the pattern
// of a snapshot's field fill-in). Side by side in one run: the mapper's one
// view of the whole region, its page mode (16 pages of 64 KB; a tenth of
// the writes: every jump maps a page) and pwrite of the same values at the
// same offsets (a fiftieth of the writes).
//
// Usage: file_memory_mapper_bench [MILLION_WRITES=100] [DIRECTORY]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/Types.h"
#include "snapshots/FileMemoryMapper.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

constexpr i64 kFileSize = 256LL << 20;

// The offsets, the same for every writer.
struct Offsets {
  u64 state = 88172645463325252ULL;
  i64 at = 4096;
  i64 next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    if (state % 10 == 0) {
      at = static_cast<i64>((state >> 8) % static_cast<u64>(kFileSize - 8)) & ~3LL;
    } else {
      at += 4 + static_cast<i64>((state >> 20) & 0xFC);
      if (at > kFileSize - 8) at = 4096;
    }
    return at;
  }
};

double seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mapperRun(const std::string& path, i64 writes, bool pages) {
  if (pages) ourOptions.internalOptions.add(ZString("_region_limit_mb=1"));
  const auto start = std::chrono::steady_clock::now();
  {
    FileMemoryMapper mapper{ZString(path.c_str()), 0, -1};
    if (!mapper.isOpen() || (mapper.wholeView == nullptr) != pages) {
      std::fprintf(stderr, "mapper not in the expected mode\n");
      std::exit(1);
    }
    Offsets offsets;
    for (i64 i = 0; i < writes; i++) mapper.writeBigEndian(offsets.next(), static_cast<u64>(i), 4);
  }
  if (pages) ourOptions.internalOptions.size--;
  return seconds(start);
}

double pwriteRun(const std::string& path, i64 writes) {
  const int fd = open(path.c_str(), O_RDWR);
  const auto start = std::chrono::steady_clock::now();
  Offsets offsets;
  for (i64 i = 0; i < writes; i++) {
    const u32 v = static_cast<u32>(i);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    if (pwrite(fd, bytes, 4, offsets.next()) != 4) std::exit(1);
  }
  const double t = seconds(start);
  close(fd);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const i64 writes = (argc > 1 ? std::atoll(argv[1]) : 100) * 1000000;
  const std::string dir = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::string path = dir + "/zor-mapper-bench-" + std::to_string(getpid()) + ".bin";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || ftruncate(fd, kFileSize) != 0) return 1;
  close(fd);
  const i64 pwrites = writes / 50;
  // Warm the file's pages once, then measure.
  mapperRun(path, writes / 10, false);
  const double whole = mapperRun(path, writes, false);
  const i64 pagedWrites = writes / 10;
  const double paged = mapperRun(path, pagedWrites, true);
  const double syscalls = pwriteRun(path, pwrites);
  const double wholeNs = whole / static_cast<double>(writes) * 1e9;
  const double pagedNs = paged / static_cast<double>(pagedWrites) * 1e9;
  const double pwriteNs = syscalls / static_cast<double>(pwrites) * 1e9;
  std::printf("%lld writes of 4 bytes into a 256 MB file:\n", static_cast<long long>(writes));
  std::printf("  whole view  %7.3f s  %7.2f ns/write  %6.1f x pwrite (target >= 10)\n", whole, wholeNs,
              pwriteNs / wholeNs);
  std::printf("  pages       %7.3f s  %7.2f ns/write  %6.1f x pwrite  (%lld writes)\n", paged, pagedNs,
              pwriteNs / pagedNs, static_cast<long long>(pagedWrites));
  std::printf("  pwrite      %7.3f s  %7.2f ns/write  (%lld writes)\n", syscalls, pwriteNs,
              static_cast<long long>(pwrites));
  unlink(path.c_str());
  return 0;
}
