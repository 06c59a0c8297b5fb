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

// Replays the thread's records from its replay cursor on; the caller holds
// ourLock. A replay that is not caused by a full buffer only moves the cursor.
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
