/*
 * Hands out row ids, maps them to record indexes, and replays the creation and closing of event
 * rows. Both replay functions find the table, get or make the row's record, write its columns
 * through the table's layout and stamp it with the current generation, which makes it part of the
 * next write for an older generation. The row map and the two caches are plain globals that depend
 * on ourLock; only the row id counter is atomic.
 */
#include "database/EventTableOperations.h"

#include <new>

#include "database/DB.h"
#include "database/EventTable.h"
#include "database/StringPool.h"
#include "database/ZFrameStorage.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
#include "foundation/ZMap.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

constexpr const char* kSource = "EventTableOperations";

ZMap<int, int>* rowIndex = nullptr;

// The commands of one row follow each other in a buffer: the last row looked
// up is remembered (row 0: none).
i32 lastRow = 0;
// Can be 0 for a remembered row, because failed lookups are remembered too.
i32 lastRowIndex = 0;

// Rows written in a loop share their frames: the frames with probe
// callbacks cut off are remembered per frame (a frame's parent and method
// never change, nor does a method's callback flag).
struct VisibleFrame {
  i32 frame;
  i32 visible;
};
// The low 8 bits of the frame pick the entry, so frames 5 and 261 displace each other. Untouched
// entries match only frame 0, and createEventRow looks up frames from 1 upwards.
VisibleFrame visibleFrames[256];

i32 visibleFrameOf(i32 frame) {
  VisibleFrame& v = visibleFrames[static_cast<u32>(frame) & 255];
  if (v.frame != frame) {
    v.visible = ZFrameStorage::skipHiddenFrames(frame);
    // The key is set last, so an exception from the call above would leave the old pair intact.
    v.frame = frame;
  }
  return v.visible;
}

ZMap<int, int>& rowIndexMap() {
  if (rowIndex == nullptr) rowIndex = new ZMap<int, int>(1000000);
  return *rowIndex;
}

}  // namespace

std::atomic<u32> eventRowCounter{0};

i32 nextEventRowId() { return static_cast<i32>(eventRowCounter.fetch_add(1, std::memory_order_relaxed) + 1); }

i32 eventRecordIndexOf(i32 row) {
  if (rowIndex == nullptr || row == 0) return 0;
  if (row == lastRow) return lastRowIndex;
  const i32 slot = rowIndex->indexOf(row);
  const i32 index = slot < 0 ? 0 : rowIndex->values[slot];
  lastRow = row;
  lastRowIndex = index;
  return index;
}

void setEventRecordIndex(i32 row, i32 index) {
  if (index == 0) {
    rowIndexMap().remove(row);
  } else {
    rowIndexMap().put(row, index);
  }
  // Without this, a remembered miss would keep answering 0 after the row got its record.
  lastRow = row;
  lastRowIndex = index;
}

// A known row is returned without changing the count. A new one takes its place in the root's
// count first and gives it back when no index is available or memory runs out.
EventRecord* getOrCreateEventRecord(DB* db, i32 row, EventTable* table, i32 tableId) {
  if (db == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 11);
  if (table == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 12);
  if (row < 1) return nullptr;  // a refused row has no record
  const i32 known = eventRecordIndexOf(row);
  if (known >= 1) {
    EventRecord* r = db->eventTable->record(known, false);
    // Column offsets belong to one table, so a record of another table must not be written through
    // this layout.
    return r != nullptr && r->tableId == tableId ? r : nullptr;
  }
  EventTable* root = table->root();
  // The limit covers the whole tree of tables under the root: with a limit of 1000, the 1001st
  // live row is refused.
  if (root->liveRows() >= ourOptions.probeTableLengthLimit) return nullptr;
  root->addLiveRows(1);
  try {
    const i32 i = db->eventTable->ids.allocate();
    if (i < 1) {
      root->addLiveRows(-1);
      return nullptr;
    }
    EventRecord* r = db->eventTable->record(i, true);
    if (r == nullptr) assertionFailed("assertion failed: value is NULL", kSource, 40);
    // A table with 5 slots needs index 4 to exist before the column setters run.
    r->myValues.ensureIndex(table->slotCount - 1);
    r->rowId = row;
    r->tableId = tableId;
    r->stamp = db->generation;
    setEventRecordIndex(row, i);
    return r;
  } catch (const std::bad_alloc&) {
    root->addLiveRows(-1);
    reportCaughtException(kSource, 52);
    return nullptr;
  }
}

EventRecord* createEventRow(ScopedLock&, i32 tableId, i32 row, i64 uptimeNs, i32 frame, i32 threadSerial) {
  DB* db = requireDb(kSource, 65);
  EventTable* table = eventTableOf(db, tableId);
  if (table == nullptr) return nullptr;
  try {
    EventRecord* r = getOrCreateEventRecord(db, row, table, tableId);
    if (r == nullptr) return nullptr;
    // No presence test is needed, since the constructor rejects a table without this column.
    table->setLongColumn(r, table->uptimeColumn, uptimeNs);
    if (table->threadColumn >= 0) table->setIntColumn(r, table->threadColumn, threadSerial);
    if (table->frameColumn >= 0 && frame >= 1) table->setIntColumn(r, table->frameColumn, visibleFrameOf(frame));
    r->stamp = db->generation;
    return r;
  } catch (const std::bad_alloc&) {
    reportCaughtException(kSource, 94);
    return nullptr;
  }
}

void closeEventRow(ScopedLock&, i32 tableId, i32 row, i64 uptimeNs, ZString* text) {
  DB* db = requireDb(kSource, 106);
  EventTable* table = eventTableOf(db, tableId);
  if (table == nullptr) return;
  try {
    EventRecord* r = getOrCreateEventRecord(db, row, table, tableId);
    if (r == nullptr) return;
    // An end time of 0 skips both the end column and the duration test, but the text below is
    // still stored.
    if (uptimeNs != 0 && table->uptimeEndColumn >= 0) {
      table->setLongColumn(r, table->uptimeEndColumn, uptimeNs);
      if (table->minimumDurationMs > 0) {
        const i64 start = table->getLongColumn(r, table->uptimeColumn);
        // A minimum of 5 ms is 5000000 ns: a row of 4999999 ns is deleted and one of exactly
        // 5000000 ns is kept. The cast comes first because 2148 ms would already overflow 32 bits.
        if (uptimeNs - start < static_cast<i64>(table->minimumDurationMs) * 1000000) {
          db->deleteEventRow(table, eventRecordIndexOf(row), db->generation);
          // Going on would give the deleted row a positive stamp, which marks a live record.
          return;
        }
      }
    }
    if (table->exceptionStrColumn >= 0) {
      table->setIntColumn(r, table->exceptionStrColumn, text == nullptr ? 0 : intern(text->text, false));
    }
    r->stamp = db->generation;
  } catch (const std::bad_alloc&) {
    reportCaughtException(kSource, 145);
  }
}
