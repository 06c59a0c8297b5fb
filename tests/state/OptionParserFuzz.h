#pragma once

#include <cstddef>
#include <cstring>

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "state/OptionParser.h"
#include "state/Options.h"

// One round of the option parser on arbitrary bytes, in validation mode (as
// the tools run it): it must end with a valid result or with an error text
// that names an option or is the offending piece, and never crash. Returns
// false when a result breaks that rule.
inline bool fuzzOptionParserOnce(const u8* data, size_t size) {
  if (size > (1u << 24)) return true;
  ZString text(reinterpret_cast<const char*>(data), static_cast<i32>(size));
  ZVector<ZString> commandLine;
  commandLine.add(ZString("java"));
  commandLine.add(ZString("Main"));
  Options options(commandLine);
  ZString error;
  u64 word = 0xC0140;
  if (size > 0 && (data[0] & 1) != 0) word |= 0x400;  // attach mode too
  bool help = false;
  ZString result = options.parse(error, text, &word, &help, false);
  if (!(result == error)) return false;
  if (help && error.length != 0) return false;
  if (error.length != 0) {
    bool known = error.text[0] == '\'' || error.equals("telemetry period is invalid") ||
                 error.startsWith("in attach mode 'probebootclasspath'");
    if (!known) {
      // A piece that matches no option: it stands in the text between commas.
      const char* chars = text.text;
      bool found = false;
      i32 start = 0;
      for (i32 i = 0; i <= text.length && !found; i++) {
        if (i == text.length || chars[i] == ',') {
          found = i - start == error.length && std::memcmp(chars + start, error.text, (size_t)error.length) == 0;
          start = i + 1;
        }
      }
      if (!found) return false;
    }
  }
  // The helpers the parser uses, on the same bytes.
  ZString decoded = decodeQuotedOption(text);
  if (decoded.length > text.length) return false;
  i32 from = 0, to = 0;
  if (parsePortRange(text, from, to) && (from < 1 || to > 65535 || from > to)) return false;
  return true;
}
