// Small services of com.zorvane.Natives that sit with the heap-analysis
// natives: a file of 64-bit values into a long[], process ids, a free
// port, the temporary directory, wildcard matching and the machine's memory.

#include <jni.h>
#include <unistd.h>

#include <memory>

#include "core/MarkersOnSharedMemory.h"
#include "foundation/BufferedFileReader.h"
#include "foundation/CommonUtils.h"
#include "foundation/FileUtils.h"
#include "foundation/JniUtils.h"
#include "foundation/Types.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/WinTime.h"
#include "foundation/ZString.h"
#include "foundation/ZVectorSafe.h"
#include "toolnatives/CriticalArray.h"
#include "toolnatives/ToolNativeBoundary.h"

namespace {

constexpr const char* kUnit = "HeapToolUtilityNatives.cpp";
constexpr i32 kLineReadLongArray = 41;
constexpr i32 kLineValues = 58;
constexpr i32 kLineUtility = 90;
constexpr i32 kReadBufferSize = 1048576;
constexpr i32 kValuesPerBlock = 16384;

// Closes a descriptor on every way out.
struct FileCloser {
  i32 fd;
  ~FileCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// The file is read into native memory a block at a time and each block is
// copied into the array (SetLongArrayRegion): a slow file (a pipe, a network
// mount) then never holds a pinned array, which would stall the garbage
// collector and with it every thread that allocates.
ZOR_TOOL_NATIVE(void)
Java_com_zorvane_Natives_readLongArrayFromFile(JNIEnv* env, jclass, jstring pathString, jlongArray values) {
  runAtToolBoundary(env, kUnit, kLineReadLongArray, [&] {
    ZString path;
    if (!jstringToPathOrThrow(env, pathString, path)) return;
    i32 fd = openFileForRead(path);
    if (fd < 0) {
      throwRuntimeException(env, ZString("Failed to open file: ") + path);
      return;
    }
    FileCloser closer{fd};
    std::unique_ptr<u8[]> buffer(new u8[kReadBufferSize]);
    BufferedFileReader reader(fd, buffer.get(), kReadBufferSize);
    i32 length = criticalArrayLength(env, values, kUnit, kLineValues);
    std::unique_ptr<jlong[]> block(new jlong[kValuesPerBlock]);
    for (i32 from = 0; from < length; from += kValuesPerBlock) {
      i32 count = length - from < kValuesPerBlock ? length - from : kValuesPerBlock;
      for (i32 i = 0; i < count; i++) {
        u64 value = 0;
        for (i32 b = 0; b < 8; b++) value |= static_cast<u64>(reader.readByte() & 0xff) << (8 * b);
        block[i] = static_cast<jlong>(value);
      }
      env->SetLongArrayRegion(values, from, count, block.get());
      if (env->ExceptionCheck()) return;
    }
    if (reader.count < 0) throwRuntimeException(env, ZString("Read error: ") + path);
  });
}

ZOR_TOOL_NATIVE(jboolean) Java_com_zorvane_Natives_isLivePid(JNIEnv* env, jclass, jint pid) {
  return runAtToolBoundary(env, kUnit, kLineUtility, static_cast<jboolean>(JNI_TRUE), [&]() -> jboolean {
    ZVectorSafe<i32> ids;
    listProcessIds(ids);
    // No list at all means the processes could not be enumerated: the
    // process is then not declared dead.
    if (ids.size == 0) return JNI_TRUE;
    for (i32 i = 0; i < ids.size; i++) {
      if (ids[i] == pid) return JNI_TRUE;
    }
    return JNI_FALSE;
  });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getPid(JNIEnv*, jclass) { return getProcessId(); }

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getFreePort(JNIEnv* env, jclass, jint from, jint to) {
  return runAtToolBoundary(env, kUnit, kLineUtility, static_cast<jint>(-1), [&]() -> jint {
    ZVector<int> ports;
    computeFreePorts(&ports, from, to);
    return ports.size > 0 ? ports.get(0) : -1;
  });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getDefaultTaDir(JNIEnv* env, jclass) {
  return runAtToolBoundary(env, kUnit, kLineUtility, static_cast<jstring>(nullptr),
                           [&]() -> jstring { return newStringUtf(env, getTempDirectory()); });
}

ZOR_TOOL_NATIVE(jboolean) Java_com_zorvane_Natives_matches(JNIEnv* env, jclass, jstring pattern, jstring text) {
  return runAtToolBoundary(env, kUnit, kLineUtility, static_cast<jboolean>(JNI_FALSE), [&]() -> jboolean {
    // A null String counts as the empty string, for the pattern too.
    ZString patternText = jstringToUtf(env, pattern);
    ZString textText = jstringToUtf(env, text);
    return wildcardMatch(patternText, textText) ? JNI_TRUE : JNI_FALSE;
  });
}

ZOR_TOOL_NATIVE(jlong) Java_com_zorvane_Natives_getSystemPhysicalMemorySize(JNIEnv*, jclass) {
  return getSystemPhysicalMemorySize();
}
