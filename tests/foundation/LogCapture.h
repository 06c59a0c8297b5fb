#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/LogSettingsGuard.h"

// Sends the agent log into a temporary file for the life of the object, as
// if that file had been opened by the log itself.
class LogCapture {
 public:
  LogCapture() : savedFile_(LogConfig::logFile) {
    file_ = std::tmpfile();
    LogConfig::logFile = file_;
    LogConfig::configured = true;
    LogConfig::stdErrOnlyChecked = true;
    LogConfig::stdErrOnly = false;
    LogConfig::united = false;
  }
  ~LogCapture() {
    LogConfig::logFile = savedFile_;
    if (file_ != nullptr) std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  FILE* file() const { return file_; }

  // Everything logged so far.
  std::string text() const {
    std::fflush(file_);
    std::string all;
    std::rewind(file_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) all.append(buffer, n);
    return all;
  }

  // The lines logged so far without their "31.4-277 s.mmm: " prefixes.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::string all = text();
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(pos, end - pos);
      if (line.rfind("31.4-277 ", 0) == 0) {
        size_t colon = line.find(": ");
        out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
      }
      pos = end + 1;
    }
    return out;
  }

 private:
  LogSettingsGuard settings_;  // first: saved before the capture changes anything
  FILE* file_;
  FILE* savedFile_;
};

// Runs body, which must raise a fatal error, and returns the first line of
// the error's log text ("error at <file>:<line>: <message>").
inline std::string fatalLineOf(const std::function<void()>& body) {
  LogCapture log;
  bool thrown = false;
  try {
    body();
  } catch (const ZORRuntimeException&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown) << "no ZORRuntimeException";
  std::vector<std::string> lines = log.messages();
  return lines.empty() ? std::string("<nothing logged>") : lines.front();
}
