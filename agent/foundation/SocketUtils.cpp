/*
 * Sends a buffer completely over a socket by calling send until nothing is left, and turns error
 * numbers into log text.
 */
#include "foundation/SocketUtils.h"

#include <cerrno>
#include <sys/socket.h>

#include "foundation/AgentLog.h"
#include "foundation/WinEnv.h"

namespace {
// The limit is for sends in a row that take no bytes; any progress resets the count, and an
// interrupted send does not add to it.
constexpr i32 kMaxZeroSends = 5;
}

bool sendAll(i32 socket, const void* data, i32 length) {
  if (length < 1) {
    return true;
  }
  const char* rest = static_cast<const char*>(data);
  i32 left = length;
  i32 zeroSends = 0;
  while (left > 0) {
    ssize_t sent = send(socket, rest, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (sent < 0) {
      // Saved at once, since building the log line may change errno.
      i32 error = errno;
      if (error == EINTR) {
        continue;
      }
      ZString line("error: send failed: ");
      line.append(formatWindowsError(error));
      logMessage(line, nullptr);
      return false;
    }
    if (sent == 0) {
      if (++zeroSends >= kMaxZeroSends) {
        ZString line("error: send failed; send attempts: ");
        line.append(static_cast<long long>(zeroSends));
        logMessage(line, nullptr);
        return false;
      }
      continue;
    }
    zeroSends = 0;
    rest += sent;
    left -= static_cast<i32>(sent);
  }
  return true;
}

ZString formatWindowsError(i32 code) {
  ZString text = getErrnoText(code);
  text.append("; error code: ");
  text.append(static_cast<long long>(code));
  return text;
}
