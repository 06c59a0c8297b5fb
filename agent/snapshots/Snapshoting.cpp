#include "snapshots/Snapshoting.h"

#include <unistd.h>

#include "core/JavaGlobals.h"
#include "core/Options.h"
#include "core/RecordersMustLock.h"
#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/ScopedLock.h"
#include "foundation/ZVector.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/MemorySnapshot.h"
#include "snapshots/MemorySnapshotJava.h"

namespace {
constexpr const char* kUnit = "Snapshoting.cpp";
constexpr const char* kCannotOpen = "Cannot open file to write snapshot";

bool noInstanceCountOnPerformanceSnapshot() {
  static const bool cached = ourOptions.hasInternalOption("_no_instance_count_on_perf_snapshot_capture");
  return cached;
}

bool keepBroken() {
  static const bool cached = ourOptions.hasInternalOption("_keep_broken");
  return cached;
}

// The other Java threads, suspended for the life of this object and resumed
// in reverse order on every way out (a fatal error included).
class SuspendedThreads {
 public:
  explicit SuspendedThreads(JNIEnv* jni) : jni(jni) {
    if ((capabilityWord & 0x8000) != 0) return;
    jint count = 0;
    jthread* threads = nullptr;
    checkJvmtiError(mainEnv->GetAllThreads(&count, &threads), kUnit, 47);
    ThreadInfo* self = threadInfoOf(jni, nullptr);
    for (jint i = 0; i < count; i++) {
      if (threadInfoOf(jni, threads[i]) == self || mainEnv->SuspendThread(threads[i]) != JVMTI_ERROR_NONE) {
        jni->DeleteLocalRef(threads[i]);
        continue;
      }
      try {
        suspended.add(threads[i]);
      } catch (...) {
        mainEnv->ResumeThread(threads[i]);
        jni->DeleteLocalRef(threads[i]);
        for (jint k = i + 1; k < count; k++) jni->DeleteLocalRef(threads[k]);
        jvmtiDeallocate(threads);
        resumeAll();
        throw;
      }
    }
    jvmtiDeallocate(threads);
  }
  ~SuspendedThreads() { resumeAll(); }
  SuspendedThreads(const SuspendedThreads&) = delete;
  SuspendedThreads& operator=(const SuspendedThreads&) = delete;

 private:
  void resumeAll() {
    for (i32 i = suspended.size - 1; i >= 0; i--) {
      mainEnv->ResumeThread(suspended.get(i));
      jni->DeleteLocalRef(suspended.get(i));
    }
    suspended.size = 0;
  }

  JNIEnv* jni;
  ZVector<jobject> suspended;
};

// The open CPU-tracing frames of every live thread, closed for the capture
// and timed again after it on every way out.
class TracingFramesClosed {
 public:
  explicit TracingFramesClosed(ScopedLock& lock) {
    forEachLiveThread([&](ThreadInfo* t) {
      processEvents(t, lock);
      popAllFrames(t);
    });
  }
  ~TracingFramesClosed() {
    try {
      forEachLiveThread([](ThreadInfo* t) { pushStackStartTimes(t); });
    } catch (...) {
      // Already logged as the fatal error it is; the capture ends anyway.
    }
  }
  TracingFramesClosed(const TracingFramesClosed&) = delete;
  TracingFramesClosed& operator=(const TracingFramesClosed&) = delete;
};

// Deletes the file that this capture made, and only that file.
void deleteBrokenFile(const ZString& path, const FileIdentity& file) {
  if (keepBroken()) return;
  const bool deleted = deleteSameFile(path, file);
  logMessage(ZString("deleting broken snapshot file ") + path + " - " + (deleted ? "OK" : "failed"));
}
}  // namespace

jstring captureSnapshotToFile(JNIEnv* jni, jstring jpath, i32 progressSocket, i64 flags) {
  if (mainEnv == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, 20);
  const bool memory = (flags & 0x1) != 0;
  InstanceCounting counting(jni, memory || !noInstanceCountOnPerformanceSnapshot() ? 0x40 : 0);
  ZString path;
  ZString refusal;
  if (!jstringToPath(jni, jpath, path, refusal)) {
    logMessage(ZString(kCannotOpen) + " " + path + ": " + refusal);
    return newStringUtf(jni, kCannotOpen);
  }
  ScopedLock lock(&ourLock, "Snapshoting.cpp:31");
  RecordersMustLock recorders;
  i32 fd = openFileForWrite(path);
  if (fd == -1) {
    return newStringUtf(jni, kCannotOpen);
  }
  const FileIdentity file = fileIdentityOf(fd);
  ZString error;
  try {
    struct CloseUnlessHandedOver {
      i32& fd;
      ~CloseUnlessHandedOver() {
        if (fd >= 0) ::close(fd);
      }
    } closeUnlessHandedOver{fd};
    SuspendedThreads suspended(jni);
    captureStep("suspended");
    DB* db = requireDb(kUnit, 57);
    foldCallCounters(lock, db->callCountTable, callCounters);
    foldAllocObjectCounters(lock, db->allocObjectCountTable, allocObjectCounters);
    TracingFramesClosed tracing(lock);
    const i32 handedOver = fd;
    fd = -1;
    writeMemorySnapshot(error, lock, jni, handedOver, progressSocket, path, flags, &counting, file);
  } catch (...) {
    deleteBrokenFile(path, file);
    throw;
  }
  if (error.length == 0) {
    return nullptr;
  }
  deleteBrokenFile(path, file);
  return newStringUtf(jni, error);
}
