#include "toolnatives/Dominators.h"

#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "foundation/Fatal.h"
#include "foundation/BufferedFileReader.h"
#include "foundation/FileUtils.h"
#include "foundation/JniUtils.h"
#include "foundation/AgentLog.h"
#include "foundation/ZVector.h"
#include "snapshots/SnapshotWriter.h"
#include "toolnatives/BigIntArray.h"
#include "toolnatives/DominatorComputerSnca.h"
#include "toolnatives/DominatorComputerSnca_LowMem.h"
#include "toolnatives/RefTable.h"

namespace {
constexpr const char* kUnit = "Dominators.cpp";
constexpr i32 kLineOutOfMemory = 170;
constexpr i32 kLineException = 174;
constexpr i32 kLineInputTooShort = 62;
constexpr i32 kBufferSize = 0x100000;

// Closes a descriptor when the call ends, whichever way.
struct FileCloser {
  i32 fd;
  explicit FileCloser(i32 fd) : fd(fd) {}
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void logPlain(const ZString& text) { logMessage(text, nullptr); }

// True when path names the file open at fd (same device and inode), also
// through another name or a link.
bool isSameFile(i32 fd, const ZString& path) {
  struct stat open;
  struct stat named;
  if (fstat(fd, &open) != 0 || ::stat(path.text, &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

[[noreturn]] void inputTooShort(i64 fileSize, i32 n) {
  ZString message("the input file holds ");
  message.append(static_cast<long long>(fileSize));
  message.append(" bytes, too few for N = ");
  message.append(static_cast<long long>(n));
  message.append(" nodes (4 bytes per node at least)");
  fatalError(message, kUnit, kLineInputTooShort);
}

// The size of the regular file open at fd, -1 for anything else (a pipe or a
// device has no size to check against).
i64 regularFileSize(i32 fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<i64>(st.st_size);
}
}  // namespace

i32 computeDominatorsFromFile(const ZString& inputPath, const ZString& outputPath, const ZString& algorithm,
                              const ZString& tempDir) {
  FileCloser input(openFileForRead(inputPath));
  if (input.fd < 0) {
    logPlain(ZString("Failed to open input file: ") + inputPath);
    return DOMINATORS_INPUT_NOT_OPENED;
  }
  // Opening the output truncates it: it must not be the input.
  if (isSameFile(input.fd, outputPath)) {
    logPlain(ZString("error: the output file is the input file: ") + outputPath);
    logPlain(ZString("Failed to open output file: ") + outputPath);
    return DOMINATORS_OUTPUT_NOT_CREATED;
  }
  FileCloser output(openFileForWrite(outputPath));
  if (output.fd < 0) {
    logPlain(ZString("Failed to open output file: ") + outputPath);
    return DOMINATORS_OUTPUT_NOT_CREATED;
  }

  std::unique_ptr<u8[]> buffer(new u8[kBufferSize]);
  std::unique_ptr<BufferedFileReader> reader(new BufferedFileReader(input.fd, buffer.get(), kBufferSize));
  logWithMemory(ZString("Reading input: ") + inputPath);
  i32 n = readLittleEndianInt(*reader);
  logPlain(withNumber("N = ", n));
  RefTable::checkSize(n);
  // Every node has a count of four bytes. A regular file that cannot hold
  // them ends before the node list does (everything past it reads as 0):
  // the list is then only checked, so that its first bad value still gives
  // its code, and nothing of the size of N is allocated for it.
  i64 fileSize = regularFileSize(input.fd);
  bool tooShort = fileSize >= 0 && n > 0 && 4 * static_cast<i64>(n) > fileSize;
  std::unique_ptr<RefTable> refs(tooShort ? nullptr : new RefTable(ZString("r"), n));
  i64 total = 0;
  for (i32 node = 1; node < n; node++) {
    i32 count = readLittleEndianInt(*reader);
    if (count < 0) {
      logPlain(withNumber("bad refCount: ", count));
      return DOMINATORS_BAD_REF_COUNT;
    }
    // From here on every count reads 0 and the root list is empty.
    if (!refs && reader->count < 0 && count == 0) inputTooShort(fileSize, n);
    if (refs) refs->setCount(node, count);
    for (i32 k = 0; k < count; k++) {
      i32 t = readLittleEndianInt(*reader);
      if (t < 1 || t >= n) {
        logPlain(withNumber("bad target: ", t));
        return DOMINATORS_BAD_TARGET;
      }
      if (refs) refs->setRef(node, t, k);
    }
    total += count;
  }
  if (!refs) inputTooShort(fileSize, n);
  logPlain(withNumber("refs: ", total));

  i32 rootCount = readLittleEndianInt(*reader);
  ZVector<i32> roots;
  for (i32 i = 0; i < rootCount; i++) {
    i32 r = readLittleEndianInt(*reader);
    if (r < 1 || r >= n) {
      logPlain(withNumber("bad root: ", r));
      return DOMINATORS_BAD_ROOT;
    }
    roots.add(r);
  }
  logPlain(withNumber("roots: ", rootCount));
  reader.reset();
  buffer.reset();
  input.close();

  logWithMemory(ZString("creating idom..."));
  std::unique_ptr<BigIntArray> idom(new BigIntArray(ZString("i"), n));
  const i32* rootList = roots.size > 0 ? &roots[0] : nullptr;
  if (algorithm == ZString("snca")) {
    logWithMemory(ZString("starting DominatorComputerSnca..."));
    DominatorComputerSnca computation(n, refs.release(), rootList, roots.size, idom.get());
  } else if (algorithm == ZString("low_mem")) {
    logWithMemory(ZString("starting DominatorComputerSnca_LowMem (with files)..."));
    DominatorComputerSnca_LowMem computation(inputPath, n, refs.release(), rootList, roots.size, idom.get(),
                                             tempDir);
  } else {
    logPlain(ZString("error: unsupported algorithm: ") + algorithm);
    return DOMINATORS_UNSUPPORTED_ALGORITHM;
  }

  logWithMemory(ZString("Writing output: ") + outputPath);
  std::unique_ptr<SnapshotWriter> writer(new SnapshotWriter(output.fd, true, 1));
  for (i32 node = 1; node < n; node++) writer->writeInt(idom->data[node]);
  ZString error = writer->getError();
  if (error.length == 0) {
    writer.reset();
    output.close();
    logWithMemory(ZString("OK"));
    return DOMINATORS_OK;
  }
  logWithMemory(ZString("write error: ") + error);
  writer.reset();
  output.close();
  return DOMINATORS_WRITE_ERROR;
}

i32 runDominatorComputation(const ZString& inputPath, const ZString& outputPath, const ZString& algorithm,
                            const ZString& tempDir) {
  i32 code;
  try {
    code = computeDominatorsFromFile(inputPath, outputPath, algorithm, tempDir);
  } catch (const std::bad_alloc&) {
    reportCaughtException(kUnit, kLineOutOfMemory);
    code = DOMINATORS_OUT_OF_MEMORY;
  } catch (...) {
    reportCaughtException(kUnit, kLineException);
    code = DOMINATORS_EXCEPTION;
  }
  logWithMemory(withNumber("Natives_dc: return code ", code));
  return code;
}

extern "C" JNIEXPORT jint JNICALL Java_com_zorvane_Natives_dc(JNIEnv* env, jclass, jstring input, jstring output,
                                                               jstring algorithm, jstring tempDir) {
  try {
    logWithMemory(ZString("Natives_dc: starting..."));
    // A path that no file can have is answered with the code of the file it
    // names (the temporary directory: of a computation that cannot run).
    const struct {
      jstring string;
      i32 code;
    } paths[] = {{input, DOMINATORS_INPUT_NOT_OPENED},
                 {output, DOMINATORS_OUTPUT_NOT_CREATED},
                 {tempDir, DOMINATORS_EXCEPTION}};
    ZString converted[3];
    for (i32 i = 0; i < 3; i++) {
      ZString refusal;
      if (!jstringToPath(env, paths[i].string, converted[i], refusal)) {
        logPlain(ZString("Invalid path: ") + refusal + ": " + converted[i]);
        logWithMemory(withNumber("Natives_dc: return code ", paths[i].code));
        return paths[i].code;
      }
    }
    ZString algorithmName = jstringToUtf(env, algorithm);
    return runDominatorComputation(converted[0], converted[1], algorithmName, converted[2]);
  } catch (const std::bad_alloc&) {
    // A string that could not be converted leaves its Java error pending;
    // this native answers with a code only.
    env->ExceptionClear();
    reportCaughtException(kUnit, kLineOutOfMemory);
    logWithMemory(withNumber("Natives_dc: return code ", DOMINATORS_OUT_OF_MEMORY));
    return DOMINATORS_OUT_OF_MEMORY;
  } catch (...) {
    env->ExceptionClear();
    reportCaughtException(kUnit, kLineException);
    logWithMemory(withNumber("Natives_dc: return code ", DOMINATORS_EXCEPTION));
    return DOMINATORS_EXCEPTION;
  }
}
