/*
 * Captures a snapshot into a pending file and gives it its final name only on success. Under
 * ourLock the code opens the file, suspends the other Java threads, folds the call and allocation
 * counters into the database and hands a duplicate descriptor to writeMemorySnapshot. Threads are
 * resumed when the try block is left, before the file is published or dropped. An exception is
 * passed on after the cleanup; other failures come back as text.
 */
#include "snapshots/Snapshoting.h"

#include <unistd.h>

#include <cerrno>

#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/PendingFile.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinEnv.h"
#include "foundation/ZVector.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/MemorySnapshot.h"
#include "snapshots/MemorySnapshotJava.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"
#include "state/RecordersMustLock.h"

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
    // With this capability bit set no thread is suspended, and the destructor finds an empty list.
    if ((capabilityWord & 0x8000) != 0) return;
    jint count = 0;
    jthread* threads = nullptr;
    checkJvmtiError(mainEnv->GetAllThreads(&count, &threads), kUnit, 47);
    ThreadInfo* self = threadInfoOf(jni, nullptr);
    for (jint i = 0; i < count; i++) {
      // The capturing thread must not stop itself. A thread that can't be suspended is left out of
      // the list, so it is not resumed by mistake.
      if (threadInfoOf(jni, threads[i]) == self || mainEnv->SuspendThread(threads[i]) != JVMTI_ERROR_NONE) {
        jni->DeleteLocalRef(threads[i]);
        continue;
      }
      // A constructor that throws gets no destructor call, so this path must itself resume the
      // thread just stopped and those already listed, and release the remaining references.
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
    // Emptied so that a second call resumes nothing twice.
    suspended.size = 0;
  }

  JNIEnv* jni;
  ZVector<jobject> suspended;
};

// A snapshot that could not be completed: dropped, or with _keep_broken
// given its name all the same.
void dropBrokenFile(const ZString& path, PendingFile& file) {
  if (keepBroken()) {
    ZString reason;
    file.publish(reason);
    return;
  }
  const bool deleted = file.discard();
  logMessage(ZString("deleting broken snapshot file ") + path + " - " + (deleted ? "OK" : "failed"));
}

// The answer for a complete snapshot that could not be given its name.
ZString publishFailure(PendingFile::Published outcome, const ZString& path, const ZString& reason) {
  // Taken means something else now holds the path, so the message differs from that of a failed
  // rename.
  if (outcome == PendingFile::Published::Taken) {
    return ZString("Another file was put at ") + path + " while the snapshot was written; it is left alone";
  }
  return ZString("Cannot rename snapshot file to ") + path + ": " + reason;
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
  // Taken before any thread is suspended: waiting for it afterwards could last for ever if a
  // suspended thread held it.
  ScopedLock lock(&ourLock, "Snapshoting.cpp:31");
  RecordersMustLock recorders;
  // The snapshot is written to a file of its own and takes its name only
  // when it is complete: nobody who opens the path meanwhile reaches it.
  PendingFile file;
  i32 fd = file.open(path, refusal) ? file.duplicateDescriptor() : -1;
  if (fd == -1) {
    // An empty refusal means no reason was given, so the errno text fills in.
    if (refusal.length == 0) refusal = getErrnoText(errno);
    logMessage(ZString(kCannotOpen) + " " + path + ": " + refusal);
    return newStringUtf(jni, kCannotOpen);
  }
  ZString error;
  try {
    // Covers exceptions between opening and the hand-over. Being declared before suspended, it is
    // destroyed after it, so the threads run again before the close.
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
    TracingFramesClosed tracing(lock, true);
    const i32 handedOver = fd;
    // Cleared before the call, because the descriptor belongs to the callee from then on, even if
    // it throws; closing it here as well could hit a reused number.
    fd = -1;
    writeMemorySnapshot(error, lock, jni, handedOver, progressSocket, path, flags, &counting, file);
    captureStep("publish");
  } catch (...) {
    dropBrokenFile(path, file);
    throw;
  }
  if (error.length == 0) {
    ZString reason;
    const PendingFile::Published outcome = file.publish(reason);
    if (outcome == PendingFile::Published::Yes) {
      return nullptr;
    }
    error = publishFailure(outcome, path, reason);
    logWithMemory(ZString("WSN: write error: ") + error);
  }
  // Reached both by a write error and by a failed publish.
  dropBrokenFile(path, file);
  return newStringUtf(jni, error);
}
