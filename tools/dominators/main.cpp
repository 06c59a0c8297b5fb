// Computes the immediate dominators of a dominator input file with the same
// driver as the tools' dc native and writes the idom file. The agent log
// goes to standard error; the exit status is the driver's return code.

#include <cstdio>
#include <cstring>

#include "foundation/AgentLog.h"
#include "foundation/ZString.h"
#include "toolnatives/Dominators.h"

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (argc > 1 && std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(stderr,
                 "usage: dominators INPUT OUTPUT ALGORITHM [TMPDIR]\n"
                 "  ALGORITHM: snca (in memory) or low_mem (with temporary files in TMPDIR,\n"
                 "  default: the system's temporary directory)\n");
    return 64;
  }
  LogConfig::stdErrOnly = true;
  LogConfig::stdErrOnlyChecked = true;
  ZString tempDir = argc == 5 ? ZString(argv[4]) : ZString();
  i32 code = runDominatorComputation(ZString(argv[1]), ZString(argv[2]), ZString(argv[3]), tempDir);
  std::printf("return code %d\n", static_cast<int>(code));
  return static_cast<int>(code);
}
