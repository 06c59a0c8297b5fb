#pragma once

#include "foundation/AbstractWriter.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class Options;

// Collects one whole response for the user-interface socket (little-endian,
// 32-bit identifiers). While it fits the buffer it stays in memory; once the
// buffer has to drain, everything goes to a temporary file. The response is
// sent only when the writer is destroyed, from the buffer or the file.
class FileBackedSocketWriter : public AbstractWriter {
 public:
  static constexpr i32 kDefaultCapacity = 0x400000;

  // The buffer size is the internal option _request_buf_size when positive;
  // the temporary file lives where the options put temporary files. The
  // first form reads the agent's start-up options.
  explicit FileBackedSocketWriter(i32 socket);
  FileBackedSocketWriter(i32 socket, const Options& options);
  ~FileBackedSocketWriter() override;

  void flush() override;

  const ZString& getError() const { return error; }
  const ZString& getTempPath() const { return tempPath; }

 private:
  i32 socket;
  i32 tempDescriptor;
  ZString tempPath;
  ZString error;
  const Options& options;
};
