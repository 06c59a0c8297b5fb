// Computes the immediate dominators of a dominator input file with the same
// driver as the tools' dc native and writes the idom file. The agent log
// goes to standard error; the exit status is the driver's return code.
//
// Before the driver runs, the tool looks at its input and says in plain
// words what is wrong with it (a missing, empty or truncated file, a
// directory, a device, the output naming the input); the driver's codes and
// log lines follow unchanged.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/AgentLog.h"
#include "foundation/ZString.h"
#include "toolnatives/Dominators.h"

namespace {

// The smallest input: N, one count, the root count and one root.
constexpr int64_t kSmallestInput = 16;

// What is wrong with the input, in plain words; empty when nothing is seen.
std::string inputProblem(const char* input, const char* output) {
  struct stat in;
  if (::stat(input, &in) != 0) {
    return std::string("cannot read the input file ") + input + ": " + std::strerror(errno);
  }
  if (S_ISDIR(in.st_mode)) return std::string("the input ") + input + " is a directory, not a dominator input file";
  if (S_ISCHR(in.st_mode) || S_ISBLK(in.st_mode)) {
    return std::string("the input ") + input + " is a device, not a dominator input file";
  }
  struct stat out;
  if (::stat(output, &out) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino) {
    return std::string("the output file ") + output + " is the input file; it is not overwritten";
  }
  if (!S_ISREG(in.st_mode)) return "";  // a pipe: read as it comes
  int64_t size = static_cast<int64_t>(in.st_size);
  if (size == 0) return std::string("the input file ") + input + " is empty";
  int32_t n = 0;
  int fd = ::open(input, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("cannot read the input file ") + input + ": " + std::strerror(errno);
  bool read = ::read(fd, &n, sizeof n) == static_cast<ssize_t>(sizeof n);
  ::close(fd);
  std::string holds = "the input file " + std::string(input) + " holds " + std::to_string(size) + " bytes";
  if (!read || size < kSmallestInput) {
    return holds + ", too few for a dominator input (at least " + std::to_string(kSmallestInput) +
           ": a node count, a reference count, a root count and a root)";
  }
  if (n < 2) {
    return std::string("the input file ") + input + " declares " + std::to_string(n) +
           " nodes: it needs at least one node besides the virtual root";
  }
  // Each node has its count, and there are the root count and a root.
  int64_t needed = 4 * static_cast<int64_t>(n) + 8;
  if (size < needed) {
    return holds + ", too few for the " + std::to_string(n) + " nodes it declares (at least " +
           std::to_string(needed) + " bytes): it is truncated or not a dominator input file";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc > 1 && std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(stderr,
                 "usage: dominators INPUT OUTPUT ALGORITHM [TMPDIR]\n"
                 "  ALGORITHM: snca (in memory) or low_mem (with temporary files in TMPDIR,\n"
                 "  default: the system's temporary directory)\n");
    return 64;
  }
  std::string problem = inputProblem(argv[1], argv[2]);
  if (!problem.empty()) std::fprintf(stderr, "dominators: error: %s\n", problem.c_str());
  LogConfig::stdErrOnly = true;
  LogConfig::stdErrOnlyChecked = true;
  ZString tempDir = argc == 5 ? ZString(argv[4]) : ZString();
  i32 code = runDominatorComputation(ZString(argv[1]), ZString(argv[2]), ZString(argv[3]), tempDir);
  std::printf("return code %d\n", static_cast<int>(code));
  return static_cast<int>(code);
}
