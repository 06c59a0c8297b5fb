// The thread event buffer: appending without a lock, and the replay of every
// record kind under ourLock.
#include <sched.h>

#include "database/DB.h"
#include "database/EventReplay.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZFrameStorage.h"
#include "database/ZNodeTree.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"

namespace {

constexpr const char* kUnit = "ThreadInfo";

// Record lengths in words by event kind, the kind word included; kinds start at 1, so entry 0 is
// filler. A 64-bit value takes two words: a method exit is kind, method, two words of time and
// generation, 5 in all. These must match what replayOne reads, since processEvents steps by them.
constexpr i32 kWords[] = {0, 7, 6, 5, 6, 7, 3, 5, 6, 6, 5, 6, 5, 4};

// Adds one allocation to the totals of its (thread, frame) pair, whose record is created at the
// first one.
void addAllocation(ThreadInfo* thread, i32 frame, i64 size) {
  DB* db = requireDb(kUnit, 562);
  const i32 i = db->tfi->getOrCreate(thread->threadIndex, frame, true);
  checkRecordIndex(i);
  AllocInfoRecord* r = db->allocInfoTable->record(i, true);
  r->count += 1;
  r->size += size;
  r->stamp = db->generation;
}

void replayOne(ThreadInfo* thread, const u32* w, ScopedLock& lock) {
  switch (w[0]) {
    case EVENT_TRACING_STACK:
      setTracingStack(thread, lock, static_cast<i32>(w[1]), eventLongAt(w + 2), eventLongAt(w + 4),
                      static_cast<i32>(w[6]));
      break;
    case EVENT_METHOD_ENTER:
      processMethodEnter(thread, static_cast<i32>(w[1]), eventLongAt(w + 2), static_cast<i32>(w[4]),
                         static_cast<i32>(w[5]));
      break;
    case EVENT_METHOD_EXIT:
      processMethodExit(thread, static_cast<i32>(w[1]), eventLongAt(w + 2), static_cast<i32>(w[4]));
      break;
    case EVENT_CREATE_ROW: {
      const i32 node = static_cast<i32>(w[5]);
      // Node -1 takes the frame that the replay has reached, so the enter and exit records before
      // this one must have been replayed already.
      const i32 frame = node == -1 ? thread->tracingFrame : globalFrameOfNode(thread, node);
      createEventRow(lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]), eventLongAt(w + 3), frame,
                     thread->serial);
      break;
    }
    case EVENT_CLOSE_ROW: {
      ZString* text = eventTextAt(w + 5);
      closeEventRow(lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]), eventLongAt(w + 3), text);
      // The text is freed with its record, so a record that carries text must be replayed only
      // once.
      delete text;
      break;
    }
    case EVENT_DELETE_ROW:
      deleteEventRowById(lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]));
      break;
    case EVENT_INT_COLUMN:
      setEventIntColumn(lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]), static_cast<i32>(w[3]),
                        static_cast<i32>(w[4]));
      break;
    case EVENT_LONG_COLUMN:
      setEventLongColumn(lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]), static_cast<i32>(w[3]),
                         eventLongAt(w + 4));
      break;
    case EVENT_STRING_COLUMN: {
      ZString* text = eventTextAt(w + 4);
      setEventStringColumn(lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]), static_cast<i32>(w[3]), text);
      delete text;
      break;
    }
    case EVENT_EXCEPTION:
      processExceptionEvent(thread, static_cast<i32>(w[1]), static_cast<i32>(w[2]), static_cast<i32>(w[3]),
                            static_cast<i32>(w[4]));
      break;
    case EVENT_MONITOR_START:
      onMonitorStart(thread, lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]), eventLongAt(w + 3),
                     static_cast<i32>(w[5]));
      break;
    case EVENT_MONITOR_END:
      onMonitorEnd(thread, lock, static_cast<i32>(w[1]), static_cast<i32>(w[2]), eventLongAt(w + 3));
      break;
    case EVENT_ALLOCATION: {
      const i32 node = static_cast<i32>(w[3]);
      // A negative node is already a global frame, stored negated: -57 means frame 57, with no
      // lookup in the thread's tree.
      addAllocation(thread, node < 0 ? -node : globalFrameOfNode(thread, node), eventLongAt(w + 1));
      break;
    }
    default:
      break;
  }
}

}  // namespace

// 0 marks an unknown kind, which processEvents treats as fatal since it can't tell where the next
// record starts.
i32 eventKindWords(u32 kind) { return kind >= 1 && kind <= 13 ? kWords[kind] : 0; }

void appendEvent(ThreadInfo* thread, const u32* words, i32 n, bool lockWhenFull) {
  if (n < 1 || n > kEventBufferWords) {
    assertionFailed("assertion failed", kUnit, 285);
  }
  if (thread->eventBuffer == nullptr) {
    thread->eventBuffer = new u32[kEventBufferWords];
  }
  i32 count = thread->eventCount.load(std::memory_order_relaxed);
  if (count + n > kEventBufferWords) {
    // Without lockWhenFull the caller must hold ourLock already, as the replay runs under it;
    // RecorderAppend takes it beforehand when the record doesn't fit.
    ScopedLock lock(lockWhenFull ? &ourLock : nullptr, "ThreadInfo:292");
    processEvents(thread, lock);
    // Emptied while the lock is held: a replay on another thread never sees
    // a cursor beyond the count.
    thread->replayCursor.store(0, std::memory_order_relaxed);
    thread->eventCount.store(0, std::memory_order_release);
    count = 0;
  }
  u32* to = thread->eventBuffer + count;
  for (i32 i = 0; i < n; i++) {
    to[i] = words[i];
  }
  // Published last, with release: the acquire load in processEvents then sees the buffer pointer
  // and the whole record, not half of one.
  thread->eventCount.store(count + n, std::memory_order_release);
}

RecorderAppend::RecorderAppend(ThreadInfo* thread, i32 n, bool locked) : thread(thread), n(n) {
  if (locked) return;
  // A record that fills the buffer replays it first, under ourLock: taken
  // here, before the announcement, since the replay that waits for the
  // announced append holds it.
  if (thread->eventCount.load(std::memory_order_relaxed) + n <= kEventBufferWords) {
    // Announces first and looks at recordersMustLock second, both sequentially consistent. When a
    // replay sets that flag before it looks at appendingUnlocked, either it sees the announcement
    // and waits, or this thread sees the flag and takes the lock; they can't both miss each other.
    thread->appendingUnlocked.store(true, std::memory_order_seq_cst);
    if (!recordersMustLock.load(std::memory_order_seq_cst)) {
      announced = true;
      return;
    }
    // Withdrawn before waiting for ourLock: its holder may be spinning in processEvents until this
    // is false, and then neither would go on.
    thread->appendingUnlocked.store(false, std::memory_order_release);
  }
  ourLock.enter();
  taken = &ourLock;
}

RecorderAppend::~RecorderAppend() {
  if (announced) thread->appendingUnlocked.store(false, std::memory_order_release);
  if (taken != nullptr) taken->leave();
}

void RecorderAppend::add(const u32* words) {
  // Announced, the record fits (checked before); otherwise ourLock is held.
  appendEvent(thread, words, n, false);
}

void processEvents(ThreadInfo* thread, ScopedLock& lock) {
  if (recordersMustLock.load(std::memory_order_seq_cst)) {
    for (i32 spins = 0; thread->appendingUnlocked.load(std::memory_order_seq_cst); spins++) {
      if (spins < 100) {
        __builtin_ia32_pause();
      } else {
        sched_yield();
      }
    }
  }
  // The end is fixed here; records appended during the loop wait for the next call.
  const i32 end = thread->eventCount.load(std::memory_order_acquire);
  i32 cursor = thread->replayCursor.load(std::memory_order_relaxed);
  // Read only once a record is published: the owner sets the pointer before
  // its first count.
  const u32* buffer = cursor < end ? thread->eventBuffer : nullptr;
  while (cursor < end) {
    const u32 kind = buffer[cursor];
    const i32 length = eventKindWords(kind);
    if (length == 0) {
      ZString message("unexpected eventId: ");
      message.append(static_cast<long long>(kind));
      fatalError(message, kUnit, 1098);
    }
    replayOne(thread, buffer + cursor, lock);
    cursor += length;
    // Moved on after each record, so that a replay that stops early resumes behind the last
    // finished one.
    thread->replayCursor.store(cursor, std::memory_order_relaxed);
  }
  // Without a tracing frame, enter and exit records are dropped until a stack record arrives, so
  // the stack is marked as unsent.
  if (thread->tracingFrame == -1) {
    __atomic_store_n(&thread->tracingStackSent, false, __ATOMIC_RELAXED);
    __atomic_store_n(&thread->pendingLine, 0, __ATOMIC_RELAXED);
  }
}

void processEventsOfAllThreads(ScopedLock& lock) {
  forEachLiveThread([&](ThreadInfo* t) { processEvents(t, lock); });
}

// Translates a node of the thread's own call tree to its frame in the global frame tree and
// remembers the result. With node 9 under node 4, and 4 mapped to frame 20, the walk collects 9,
// stops at 4, and takes the child of frame 20 with 9's key.
i32 globalFrameOfNode(ThreadInfo* thread, i32 node) {
  if (node == 0) {
    return 0;
  }
  ZNodeTree* tree = thread->callTree;
  if (tree == nullptr || node < 0 || node >= tree->capacity) {
    assertionFailed("assertion failed", kUnit, 1151);
  }
  ZMap<int, int>& map = thread->nodeToFrameMap();
  i32 slot = map.indexOf(node);
  if (slot != -1 && map.values[slot] != 0) {
    return map.values[slot];
  }
  // The unmapped ancestors, innermost first, up to a mapped one or the root.
  ZVector<i32, 64> path;
  i32 frame = 0;
  for (i32 n = node; n != 0; n = tree->nodes[n].parent) {
    slot = map.indexOf(n);
    if (slot != -1 && map.values[slot] != 0) {
      frame = map.values[slot];
      break;
    }
    path.add(n);
  }
  // Runs from the outermost node inwards, as each childOf needs the frame of the parent.
  for (i32 i = path.size - 1; i >= 0; i--) {
    const i32 n = path.get(i);
    frame = ZFrameStorage::childOf(frame, tree->nodes[n].key);
    map.put(n, frame);
  }
  return frame;
}
