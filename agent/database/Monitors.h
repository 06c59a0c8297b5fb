#pragma once

#include <jni.h>
#include <jvmti.h>

#include <atomic>

#include "database/EventReplay.h"
#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"

class ScopedLock;
class ThreadInfo;

// Monitor profiling: how long threads block on contended monitors and wait
// in Object.wait. While it runs (statusWord 0x80) the four JVMTI monitor
// events reach the handlers below on the blocking thread, which only append
// a begin or an end event (kinds 11 and 12) to that thread's buffer; the
// replay sums the durations into MonitorRecords of the "monitor" table, one
// per (thread, owner thread, monitor class, frame). Optionally each period
// also becomes a row of the event table "Thread block" or "Thread wait".

struct MonitorKey {
  i32 threadSerial;
  i32 ownerThread;
  i32 monitorClassId;
  i32 frame;

  bool operator==(const MonitorKey& o) const {
    return threadSerial == o.threadSerial && ownerThread == o.ownerThread && monitorClassId == o.monitorClassId &&
           frame == o.frame;
  }
  i32 hashCode() const {
    u32 h = static_cast<u32>(threadSerial) * 29u + static_cast<u32>(frame);
    h = h * 29u + static_cast<u32>(ownerThread);
    return static_cast<i32>(h * 29u + static_cast<u32>(monitorClassId));
  }
};

// The open begin event of a thread; a start time of 0 means none.
struct MonitorStart {
  i32 ownerThread;
  i64 startTimeNs;
};

// A table made on first use from its description; tableId -2 = not yet.
struct EventTableSchema {
  ZString description;
  std::atomic<i32> tableId;
  explicit EventTableSchema(const char* text) : description(text), tableId(-2) {}
};

// Switches read from the internal options when monitor profiling starts.
struct MonitorSwitches {
  bool emptyCallback = false;  // _monitors_empty_callback: the handlers do nothing
  bool legacyDisable = false;  // _monitors_legacy_disable: no begin/end events
  bool probeEnable = false;    // _monitors_probe_enable: "Thread block"/"Thread wait" rows
  bool noStack = false;        // _monitors_no_stack: begin events carry node 1, records frame 1
};
extern MonitorSwitches monitorSwitches;
void readMonitorSwitches();

// Key -> MonitorRecord index; thread serial -> its open begin event.
extern ZMap<MonitorKey, int>* monitorIndex;
extern ZMap<int, MonitorStart>* monitorStarts;
extern EventTableSchema& threadBlockSchema;
extern EventTableSchema& threadWaitSchema;

// The JVMTI handlers (installed on the main environment at start-up).
void JNICALL monitorWait(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object, jlong timeout);
void JNICALL monitorWaited(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object, jboolean timedOut);
void JNICALL monitorContendedEnter(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object);
void JNICALL monitorContendedEntered(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object);

void monitorEnterOrWait(JNIEnv* env, jobject object, bool contended);
void monitorEnteredOrWaited(JNIEnv* env, jobject object, bool contended);

// The string id of the class name of the monitor object (cached in the
// object's and its class's tags of monitorClassEnv).
i32 monitorClassId(JNIEnv* env, jobject object);
// The serial of the monitor's owner; a monitor without owner counts as
// owned by the calling thread; 0 when that thread has no record.
i32 monitorOwnerThreadId(JNIEnv* env, jobject object);

void startMonitorEventRow(JNIEnv* env, ThreadInfo* thread, bool contended);
void closeMonitorEventRow(ThreadInfo* thread, bool contended);
// The table of the schema, created on first use (logged); a negative
// result other than -2 stays.
i32 eventTableId(EventTableSchema& schema);

// Replay (caller holds ourLock). 0 = no record.
i32 monitorRecordIndex(ScopedLock& lock, ThreadInfo* thread, i32 classId, i32 node, i32 owner);
// onMonitorStart and onMonitorEnd are declared with the replay targets.

// Moves the records of merged ended threads to the oldest finished threads.
void flushMonitorEvents(ScopedLock& lock, const ZSet<int>* serials);
// Empties the maps, resets the class tags, clears "monitor" and stamps its
// TableGenerationRecord.
void clearMonitors(ScopedLock& lock);
