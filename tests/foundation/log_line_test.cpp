/*
 * Checks log lines by writing them to a captured file and comparing the text, from the prefix with
 * the uptime in seconds to messages that are empty.
 */
#include <string>

#include <gtest/gtest.h>

#include "foundation/LogCapture.h"

namespace {

// The uptime is passed in, so the expected line is exact: 3007 ms becomes "3.007".
std::string lineOf(i64 uptimeMs, const ZString& message) {
  LogCapture log;
  writeLogLine(log.file(), message, uptimeMs);
  return log.text();
}

TEST(AgentLog, LinePrefixCarriesVersionAndUptime) {
  EXPECT_EQ(lineOf(3007, "x"), "31.4-277 3.007: x\n");
  EXPECT_EQ(lineOf(12045, "Agent attached"), "31.4-277 12.045: Agent attached\n");
  // Both lengths are explicit because of the zero byte: 16 bytes of prefix plus 4 make 20.
  EXPECT_EQ(lineOf(0, ZString("a\0b", 3)), std::string("31.4-277 0.000: a\0b\n", 20));
}

TEST(AgentLog, EmptyMessageWritesNothingAndStackDumpHasFrames) {
  LogCapture log;
  logMessage(ZString(), nullptr);
  EXPECT_EQ(log.text(), "");
  logStackDump("before snapshot");
  std::string text = log.text();
  EXPECT_NE(text.find(": Stack dump: before snapshot\n    "), std::string::npos) << text;
  logStackDump(ZString());
  EXPECT_NE(log.text().find(": Stack dump\n    "), std::string::npos);
}

}  // namespace
