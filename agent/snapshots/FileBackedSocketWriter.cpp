/*
 * Gathers a response in the inherited buffer and, when that drains, in a temporary file, then
 * sends it from the destructor. flush moves the buffer to the file and creates the file on first
 * use. The destructor flushes the rest, reads the file back and sends it, or sends the buffer
 * directly if there is no file. The first error is kept, and a response with an error is logged
 * instead of sent.
 */
#include "snapshots/FileBackedSocketWriter.h"

#include <unistd.h>

#include <cerrno>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/SocketUtils.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {
constexpr const char* kUnit = "FileBackedSocketWriter.cpp";
constexpr i32 kLineNoTempPath = 61;
constexpr i32 kMaxNameVariants = 100;

i32 capacityFrom(const Options& options) {
  i32 size = options.getInternalInt("_request_buf_size", 0);
  return size > 0 ? size : FileBackedSocketWriter::kDefaultCapacity;
}
}  // namespace

FileBackedSocketWriter::FileBackedSocketWriter(i32 socket) : FileBackedSocketWriter(socket, ourOptions) {}

FileBackedSocketWriter::FileBackedSocketWriter(i32 socket, const Options& options)
    : AbstractWriter(capacityFrom(options), true, 1), socket(socket), tempDescriptor(-1), options(options) {}

// The temporary file is created exclusively (it lies in a shared
// directory): a name that exists already, from another writer or anyone
// else, is never opened; a numbered variant of the name is taken instead.
static i32 createTempFile(const ZString& base, ZString& path) {
  path = base;
  i32 fd = createFileExclusive(path);
  // Tries the plain name and then _1 to _100; an error other than an existing file ends the
  // search.
  for (i32 n = 1; fd < 0 && errno == EEXIST && n <= kMaxNameVariants; n++) {
    path = base + "_";
    path.append(static_cast<long long>(n));
    fd = createFileExclusive(path);
  }
  return fd;
}

void FileBackedSocketWriter::flush() {
  if (used < 1) return;
  if (tempDescriptor < 0 && tempPath.length == 0) {
    ZString name("zortmp");
    name.append(static_cast<long long>(getProcessId()));
    name.append("_request_buf");
    tempDescriptor = createTempFile(options.getTmpPath(name), tempPath);
    if (tempDescriptor < 0) tempPath = ZString();
  }
  if (tempDescriptor < 0) {
    if (error.length == 0) error = ZString("Failed to create temp file");
    // The bytes are dropped so that the writer can go on taking data; the kept error stops the
    // response from being sent.
    used = 0;
    return;
  }
  int failure = writeFully(tempDescriptor, buffer, used);
  if (failure != 0 && error.length == 0) error = writeErrorText(failure);
  errno = 0;
  used = 0;
}

FileBackedSocketWriter::~FileBackedSocketWriter() {
  if (tempDescriptor >= 0) {
    if (tempPath.length == 0) {
      // Reported only: a destructor cannot raise the fatal error.
      try {
        assertionFailed("assertion failed", kUnit, kLineNoTempPath);
      } catch (...) {
      }
    }
    // The file has to hold the tail still in the buffer before it is read back. After this the
    // buffer is empty and serves for the reading.
    flush();
    ::close(tempDescriptor);
    if (error.length == 0) {
      i32 in = openFileForRead(tempPath);
      i64 total = 0;
      while (in >= 0) {
        ssize_t n = ::read(in, buffer, static_cast<size_t>(capacity));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sendAll(socket, buffer, static_cast<i32>(n));
        total += n;
      }
      if (in >= 0) ::close(in);
      ZString line("FileBackedSocketWriter: ");
      line.append(static_cast<long long>(total));
      logMessage(line, nullptr);
    } else {
      logMessage(ZString("FileBackedSocketWriter: error: ") + error, nullptr);
    }
    deleteFile(tempPath);
    return;
  }
  if (error.length == 0) {
    // No file was made, so the buffer holds the whole response.
    if (used > 0) sendAll(socket, buffer, used);
  } else {
    logMessage(ZString("FileBackedSocketWriter: error: ") + error, nullptr);
  }
}
