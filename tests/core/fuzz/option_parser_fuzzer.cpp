// libFuzzer entry over the option parser (built with clang:
// -fsanitize=fuzzer,address,undefined); the unit tests run the same round
// on generated inputs.
#include <cstdlib>

#include "core/OptionParserFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
  if (!fuzzOptionParserOnce(data, size)) abort();
  return 0;
}
