/*
 * Throws generated option strings at the parser and checks rules that must hold for any input,
 * since no exact result is known. Validation mode goes through runOnce() and
 * fuzzOptionParserOnce(); apply mode calls parse() directly and examines the global words and the
 * probe list afterwards. The generators draw from one random engine with a fixed seed per test,
 * and a failing input is printed with the assertion.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/CoreTestSupport.h"
#include "state/OptionParserFuzz.h"
#include "foundation/AgentLog.h"
#include "foundation/LogCapture.h"
#include "state/JavaGlobals.h"

namespace {

// A trailing "=" marks names that take a value. The generator may still put a value after a plain
// flag or leave one out here, which yields malformed pieces too.
const char* const kNames[] = {
    "tracing",
    "call_counting",
    "noperclassgc",
    "allocsampled",
    "alloc_object_counting",
    "disablealloc",
    "disabletracing",
    "disablenatives",
    "disable_heap_sampling",
    "deadlocks=",
    "probeclasspath=",
    "probebootclasspath=",
    "probe_disable=",
    "probe_auto=",
    "probe_off=",
    "probe_on=",
    "probetablelengthlimit=",
    "deadthreadlimit=",
    "exceptions=",
    "disableexceptiontelemetry",
    "disablestacktelemetry",
    "disableoomedumper",
    "periodicmem=",
    "periodichprof=",
    "periodicperf=",
    "disableall",
    "monitors",
    "sampling",
    "async_sampling_cpu",
    "async_sampling_periodic",
    "disable_async_sampling",
    "alloceach=",
    "allocsizelimit=",
    "port=",
    "listen=",
    "skip_advanced_port_check",
    "quiet",
    "united_log",
    "log_sys_time",
    "sessionname=",
    "log_file_size_limit=",
    "snapshot_name_format=",
    "debug=",
    "_",
    "_page_size=",
    "withdebugger",
    "delay=",
    "telemetrylimit=",
    "telemetry_point_limit=",
    "onexit=",
    "usedmem=",
    "usedmemhprof=",
    "dir=",
    "tmpdir=",
    "sampling_settings_path=",
    "tracing_settings_path=",
    "triggers=",
    "profiler_dir=",
    "ideport=",
    "telemetryperiod=",
    "logdir=",
    "help",
    "builtinprobes=",
    "filters=",
    "samplingperiod=",
    "walltimespec=",
    "noj2ee",
    "disablej2ee",
    "profileruipath",
    "onlylocal",
    "probe=",
    "noprobe=",
};

// Mostly edge values: both sides of the port limit and of the 32-bit and 64-bit ranges, reversed
// and incomplete ranges, quoted text with half a pair or with non-hex digits, and lists with empty
// parts.
const char* const kValues[] = {
    "",
    "0",
    "1",
    "-1",
    "-0",
    "50",
    "90",
    "65535",
    "65536",
    "10-20",
    "20-10",
    "1-2-3",
    "-",
    "--",
    "2147483647",
    "2147483648",
    "-2147483649",
    "99999999999999999999999",
    "-99999999999999999999999",
    "9223372036854775808",
    "ZORQUOTED",
    "ZORQUOTED2",
    "ZORQUOTED2c",
    "ZORQUOTED2c2c",
    "ZORQUOTEDzz",
    "ZORQUOTED00",
    "*",
    ".Sockets",
    "com.zorvane.probes.builtin.*",
    "a.jar;b;;c.JAR",
    ";;;",
    "{default}",
    "on",
    "off",
    "disable",
    "memory",
    "snapshot",
    "all",
    "localhost:80",
    "my_host",
    "_x",
    "\xff\xfe",
    "a b",
};

std::string randomHex(std::mt19937& random) {
  static const char digits[] = "0123456789abcdefABCDEFxyz";
  std::string text = "ZORQUOTED";
  size_t n = random() % 40;
  // The first 22 characters are hex digits. About one draw in eight may also pick x, y or z, and
  // an odd n leaves half a pair, so both valid and undecodable texts arise.
  for (size_t i = 0; i < n; i++) text += digits[random() % (random() % 8 == 0 ? 25 : 22)];
  return text;
}

std::string randomOptionString(std::mt19937& random) {
  std::string text;
  size_t pieces = random() % 8;
  for (size_t p = 0; p < pieces; p++) {
    // A comma before the first piece and doubled commas create empty pieces.
    if (p > 0 || random() % 4 == 0) text += random() % 10 == 0 ? ",," : ",";
    if (random() % 12 == 0) text += ' ';
    text += kNames[random() % (sizeof kNames / sizeof kNames[0])];
    switch (random() % 4) {
      case 0:
        break;
      case 1:
        text += kValues[random() % (sizeof kValues / sizeof kValues[0])];
        break;
      case 2:
        text += randomHex(random);
        break;
      default:
        // The difference of two 32-bit numbers, taken in 64 bits, gives both signs and often
        // leaves the 32-bit range.
        text += std::to_string((long long)random() - (long long)random());
        break;
    }
  }
  return text;
}

std::string randomBytes(std::mt19937& random, size_t maxLength) {
  // maxLength itself is never reached and must not be 0, because it is the divisor.
  std::string text(random() % maxLength, '\0');
  // About a quarter of the bytes are forced to be option syntax, so that random data still splits
  // into pieces.
  for (char& c : text) c = static_cast<char>(random() % 4 == 0 ? ",=_-"[random() % 4] : random());
  return text;
}

bool runOnce(const std::string& input) {
  // The length is passed along, so zero bytes inside the input do not end it.
  return fuzzOptionParserOnce(reinterpret_cast<const u8*>(input.data()), input.size());
}

TEST(OptionParserFuzz, GeneratedInputsNeverBreakTheParser) {
  LogCapture log;
  std::mt19937 random(20310409);
  for (int i = 0; i < 20000; i++) {
    std::string input = i % 4 == 0 ? randomBytes(random, 300) : randomOptionString(random);
    ASSERT_TRUE(runOnce(input)) << "input #" << i << ": " << input;
  }
  // Huge values and pieces.
  std::string digits(100000, '9');
  for (const char* name : {"port=", "alloceach=", "telemetrylimit=", "usedmem=", "delay=", "ideport="}) {
    ASSERT_TRUE(runOnce(std::string(name) + digits));
  }
  // 200000 digits form complete pairs; the 200001 below leave one digit over, which makes the
  // value undecodable.
  ASSERT_TRUE(runOnce("dir=ZORQUOTED" + std::string(200000, 'a')));
  ASSERT_TRUE(runOnce("dir=ZORQUOTED" + std::string(200001, 'a')));
  // Nothing but empty pieces. One MiB stays under the size above which the round returns without
  // parsing.
  ASSERT_TRUE(runOnce(std::string(1 << 20, ',')));
  ASSERT_TRUE(runOnce(std::string(1 << 20, 'x')));
}

TEST(OptionParserFuzz, ApplyModeOnGeneratedInputs) {
  LogCapture log;
  bool quiet = LogConfig::quiet;
  LogConfig::quiet = true;
  // Apply mode changes these globals, so their values are put back after the loop.
  u64 savedCaps = capabilityWord, savedStatus = statusWord;
  std::mt19937 random(7);
  for (int i = 0; i < 2000; i++) {
    std::string input = randomOptionString(random);
    Options options(argList({"java", "Main"}));
    ZString error;
    bool help = false;
    // The second word is the first plus 0x400, the attach bit.
    capabilityWord = random() % 2 ? 0x140 : 0x540;
    statusWord = 0x10600;
    startupProbeModes = ProbeModeList();
    options.parse(error, zs(input), &capabilityWord, &help, true);
    // The status word only ever loses or gains the documented bits.
    ASSERT_EQ(statusWord & ~(u64)0x18600, 0u) << input;
    // The two vectors are parallel: a probe's name and its mode share an index.
    ASSERT_EQ(startupProbeModes.names.size, startupProbeModes.modes.size) << input;
  }
  capabilityWord = savedCaps;
  statusWord = savedStatus;
  LogConfig::quiet = quiet;
}

}  // namespace
