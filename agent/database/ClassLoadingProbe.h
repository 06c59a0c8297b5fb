#pragma once

#include <jni.h>

#include "database/DBRecords.h"
#include "database/SynchronizedQueue.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class ScopedLock;
class TopProbe;

// The built-in class-loading probe: a row of the "Class Loading" table for
// every class that is prepared (time, thread, frame, class name, "loaded"),
// and one for every recorded class that the JVM unloads (thread and frame
// 0, "unloaded"). Loaded classes are tagged in classLoadingEnv with a heap
// copy of their name, which the ObjectFree event of the class hands back.

inline constexpr const char* kClassLoadingProbeName = "com.zorvane.probes.builtin.ClassLoading";

// -1 until the table exists.
extern i32 classLoadingTableId;
// Null until the probe class is met.
extern TopProbe* classLoadingProbe;

// The probes' registry stands above the database and hands it, when the agent
// starts, what makes the probe of a class name (when new), enters a table in
// the probe's list and tells where the probe's mode word lives.
struct TopProbeEntry {
  TopProbe* probe;
  const i32* mode;
};
using TopProbeTableEntry = TopProbeEntry (*)(const ZString& probeClassName, i32 tableId);
void setTopProbeTableEntry(TopProbeTableEntry entry);
// Names of unloaded classes, waiting for the next flush.
extern SynchronizedQueue& unloadedClassQueue;

// The probe exists and is on, or auto while CPU sampling or tracing runs (a
// probe that is off or disabled records nothing).
bool isClassLoadingProbeActive();

// Creates the table once (a failure to get an id is logged and retried at the
// next call) and enters it in the probe's list of tables.
void createClassLoadingTable(const ZString& probeClassName);
// The ClassPrepare work: the "loaded" row and the tag.
void recordClassLoaded(JNIEnv* env, jclass klass);
// The ObjectFree work of classLoadingEnv: takes over the class's name.
void queueUnloadedClass(ZString* tag);
// Turns the queued names into "unloaded" rows, after replaying every live
// thread's buffer so that the "loaded" rows come first. The caller holds
// ourLock.
void flushUnloadedClasses(ScopedLock& lock);
void setUnloadColumns(ScopedLock& lock, EventRecord* row, i32 classNameId, i32 textId);
