#pragma once

#include <cstdint>

#include "foundation/Types.h"

class ScopedLock;
class ThreadInfo;
#include "foundation/ZString.h"

// The thread event buffer: hot paths append fixed-layout records of 32-bit
// words to their thread's own buffer (ThreadInfo::eventBuffer) without a
// lock; replays apply them to the database under ourLock. The first word of
// a record is its kind, which fixes its length. A 64-bit value or a pointer
// takes two words, low word first. "node" is a node of the thread's call tree.
//
//  kind words  layout after the kind word
//   1    7   node, wall ns (2), CPU ns (2), event generation   tracing stack
//   2    6   method, time ns (2), event generation, line        method entry
//   3    5   method, time ns (2), event generation              method exit
//   4    6   table, row, uptime ns (2), node or -1             create event row
//   5    7   table, row, uptime ns (2) or 0, ZString* (2)       close event row
//   6    3   table, row                                         delete event row
//   7    5   table, row, column, value                          int column
//   8    6   table, row, column, value (2)                      long column
//   9    6   table, row, column, ZString* (2)                   string column
//  10    5   throw node or -1, catch node or 0, class name id, object id
//  11    6   monitor class id, node, time ns (2), owner thread  monitor begins
//  12    5   monitor class id, node, time ns (2)                monitor ends
//  13    4   size (2), node or minus a global frame            allocation
//
// The ZString objects of kinds 5 and 9 are heap copies made by the appender
// (null: no text); the replay frees them.
enum EventKind : u32 {
  EVENT_TRACING_STACK = 1,
  EVENT_METHOD_ENTER = 2,
  EVENT_METHOD_EXIT = 3,
  EVENT_CREATE_ROW = 4,
  EVENT_CLOSE_ROW = 5,
  EVENT_DELETE_ROW = 6,
  EVENT_INT_COLUMN = 7,
  EVENT_LONG_COLUMN = 8,
  EVENT_STRING_COLUMN = 9,
  EVENT_EXCEPTION = 10,
  EVENT_MONITOR_START = 11,
  EVENT_MONITOR_END = 12,
  EVENT_ALLOCATION = 13
};

constexpr i32 kEventBufferWords = 10240;

// The length in words of a record of that kind; 0 for an unknown kind.
i32 eventKindWords(u32 kind);

// Appends one record of n words (its kind first) to the thread's buffer. A
// record that does not fit replays the pending ones first and empties the
// buffer: under ourLock taken here when lockWhenFull is set, else under the
// caller's. Only the owning thread appends (or, for records without an
// owner thread, callers that hold ourLock).
void appendEvent(ThreadInfo* thread, const u32* words, i32 n, bool lockWhenFull);

// The append of a recorder (CPU tracing, allocation recording) on its own
// thread, which takes no lock unless recordersMustLock is set. While the
// flag is set, a replay of every thread's buffer runs under ourLock, and no
// record may reach a buffer behind that replay's back: table writing and
// snapshot capture close every thread's open tracing frames after the
// replay and open them again at the end, and a record replayed in between
// (by the flush of unloaded classes, for one) would find them closed. A
// recorder that read the flag as clear could still be appending when it
// is set, so an unlocked append announces itself (appendingUnlocked) before
// it reads the flag, and withdraws and takes ourLock when the flag is set;
// a replay with the flag set waits for an announced append of its thread
// to end (processEvents). Between the announcement and its end the recorder
// only fills and appends its record, which waits for nothing: it makes the
// record after the constructor (reading its clocks there, so that a record
// that waited for the lock carries the times after the wait) and appends
// it with add.
class CriticalSection;
class RecorderAppend {
 public:
  // n: the words of the record to come. locked: the caller holds ourLock.
  RecorderAppend(ThreadInfo* thread, i32 n, bool locked);
  ~RecorderAppend();
  RecorderAppend(const RecorderAppend&) = delete;
  RecorderAppend& operator=(const RecorderAppend&) = delete;
  // Appends the record of n words.
  void add(const u32* words);

 private:
  ThreadInfo* thread;
  i32 n;
  bool announced = false;
  CriticalSection* taken = nullptr;
};

// Replays the thread's records from its replay cursor on; the caller holds
// ourLock. A replay that is not caused by a full buffer only moves the cursor.
// With recordersMustLock set it first waits for an unlocked append of the
// thread's recorder to end (RecorderAppend).
void processEvents(ThreadInfo* thread, ScopedLock& lock);

// processEvents for every live thread (allThreads); the caller holds ourLock.
void processEventsOfAllThreads(ScopedLock& lock);

// The global frame of a node of the thread's call tree (0 for the root);
// the caller holds ourLock. Remembered per thread.
i32 globalFrameOfNode(ThreadInfo* thread, i32 node);

// Word packing of the records.
inline void putEventLong(u32* words, i64 value) {
  words[0] = static_cast<u32>(static_cast<u64>(value));
  words[1] = static_cast<u32>(static_cast<u64>(value) >> 32);
}
inline i64 eventLongAt(const u32* words) {
  return static_cast<i64>(static_cast<u64>(words[0]) | (static_cast<u64>(words[1]) << 32));
}
inline void putEventText(u32* words, ZString* text) {
  putEventLong(words, static_cast<i64>(reinterpret_cast<uintptr_t>(text)));
}
inline ZString* eventTextAt(const u32* words) {
  return reinterpret_cast<ZString*>(static_cast<uintptr_t>(eventLongAt(words)));
}
