#pragma once

#include <jni.h>

#include <atomic>

#include "database/EventReplay.h"
#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZSet.h"

class DB;
class ScopedLock;
class ThreadInfo;

// Exception telemetry: thrown exceptions counted per thread, throw site,
// catch site and exception class. While it runs (statusWord 0x400) the
// JVMTI Exception and ExceptionCatch events reach the handlers below on the
// throwing thread, which append one exception event (kind 10) per caught or
// uncaught throw to its buffer; the replay counts it in an ExceptionRecord
// of the "exception" table. An exception object that the thread meets again
// (rethrown) moves its count to the new throw-catch pair and keeps its first
// throw site, so that each exception is counted once, where it was caught.

struct ExceptionKey {
  i32 threadSerial;
  i32 throwFrame;
  i32 catchFrame;
  i32 classNameId;

  bool operator==(const ExceptionKey& o) const {
    return threadSerial == o.threadSerial && throwFrame == o.throwFrame && catchFrame == o.catchFrame &&
           classNameId == o.classNameId;
  }
  i32 hashCode() const {
    u32 h = static_cast<u32>(threadSerial) * 29u + static_cast<u32>(throwFrame);
    h = h * 29u + static_cast<u32>(catchFrame);
    return static_cast<i32>(h * 29u + static_cast<u32>(classNameId));
  }
};

// Key -> ExceptionRecord index.
extern ZMap<ExceptionKey, int>* exceptionIndex;
// The last exception object id given out (ids start at 1, never reset).
extern std::atomic<u32> exceptionObjectIdCounter;
// Some class or object was tagged in exceptionEnv since its tags were last
// reset: only then does a clearing walk the heap.
extern std::atomic<bool> exceptionTagsSet;

// The bodies of the Exception and ExceptionCatch events. hasCatch: the JVM
// names a catching method.
void onExceptionThrown(JNIEnv* env, ThreadInfo* thread, jobject exception, bool hasCatch);
void onExceptionCaught(JNIEnv* env, ThreadInfo* thread, jobject exception);

// The string id of the exception's class name (cached in the class's tag of
// exceptionEnv); 0 when the class cannot be named.
i32 exceptionClassId(JNIEnv* env, jobject exception);
// The exception object's id (its tag in exceptionEnv, given on first sight);
// 0 for null.
i32 exceptionObjectId(jobject exception);

// processExceptionEvent (replay of kind 10) is declared with the replay targets.

// The index of the record of key, made (registered, its key fields set)
// when new. The caller holds ourLock.
i32 exceptionRecordIndex(DB* db, const ExceptionKey& key);

// Moves the records of merged ended threads to the oldest finished threads.
void mergeFinishedThreadExceptions(ScopedLock& lock, const ZSet<int>* serials);
// Replays every live thread's buffer, then clears all exception data: the
// map, the tags (classes and objects get new ids when met again) and the
// "exception" table, whose TableGenerationRecord is stamped.
void clearExceptionTelemetry(ScopedLock& lock);
