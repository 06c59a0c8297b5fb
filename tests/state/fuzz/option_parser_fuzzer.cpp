// libFuzzer entry over the option parser (built and run by run.sh next to
// this file); the unit tests run the same round on generated inputs.
#include <cstdlib>

#include "state/OptionParserFuzz.h"
#include "foundation/AgentLog.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parser's warnings are neither printed nor written to a file.
  LogConfig::stdErrOnlyChecked = true;
  LogConfig::stdErrOnly = true;
  LogConfig::quiet = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (!fuzzOptionParserOnce(data, size)) abort();
  return 0;
}
