#include "foundation/Fatal.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cstdlib>

#include "foundation/AgentLog.h"

namespace {

constexpr int kMaxFrames = 60;

// Set while this thread writes a fatal error's log line. A fatal error raised
// by the log itself then throws at once instead of logging again.
thread_local bool fatalLogInProgress = false;

}  // namespace

void fatalError(const ZString& message, const char* file, i32 line) {
  if (!fatalLogInProgress) {
    fatalLogInProgress = true;
    try {
      ZString text("error at ");
      text.append(file != nullptr ? file : "?");
      text.append(':');
      text.append(static_cast<long long>(line));
      text.append(": ");
      text.append(message);
      appendNativeStackTrace(text);
      logMessage(text, nullptr);
    } catch (...) {
      // The line is lost; the error is raised all the same.
    }
    fatalLogInProgress = false;
  }
  throw ZORRuntimeException();
}

void assertionFailed(const char* text, const char* file, i32 line) {
  if (text == nullptr) zstringAssertionFailed(108);
  ZString message;
  try {
    message = ZString(text);
  } catch (...) {
    // Out of memory: the error is raised without its text.
  }
  fatalError(message, file, line);
}

void appendNativeStackTrace(ZString& text) {
  void* frames[kMaxFrames];
  int count = backtrace(frames, kMaxFrames);
  for (int i = 0; i < count; ++i) appendStackFrameText(text, reinterpret_cast<u64>(frames[i]));
}

void appendStackFrameText(ZString& text, u64 address) {
  text.append("\n    ");
  ZString path;
  u64 base = 0;
  findModuleOfAddress(address, path, base);
  if (path.length == 0) {
    text.append(toHex16(address));
    return;
  }
  text.append('[');
  text.append(path);
  text.append("+0x");
  text.append(toHex16(address - base));
  text.append(']');
}

void findModuleOfAddress(u64 address, ZString& path, u64& base) {
  path = ZString();
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return;
  base = reinterpret_cast<u64>(info.dli_fbase);
  if (map != nullptr && map->l_name != nullptr && map->l_name[0] != 0) {
    path = ZString(map->l_name);
    return;
  }
  // The main program has no name of its own in the loader's list.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n > 0) {
    path = ZString(exe, static_cast<i32>(n));
  } else if (info.dli_fname != nullptr) {
    path = ZString(info.dli_fname);
  }
}

ZString toHex16(u64 value) { return ZString::toHexString(value, 16); }

// Runs inside the boundaries' catch blocks: nothing may escape from here.
void reportCaughtException(const char* file, i32 line) noexcept {
  try {
    ZString text("error: exception caught at ");
    text.append(file != nullptr ? file : "?");
    text.append(':');
    text.append(static_cast<long long>(line));
    logWithMemory(text);
  } catch (...) {
  }
  if (LogConfig::exitOnException) {
    try {
      logWithMemory("error: exiting immediately due to _exit_on_exception");
    } catch (...) {
    }
    std::exit(1);
  }
}
