#pragma once

#include <string>

#include "DbTestSupport.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "foundation/ScopedLock.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

// Descriptions are written with ',' for the line feeds.
inline ZString described(const char* commas) {
  std::string text(commas);
  for (char& c : text) c = c == ',' ? '\n' : c;
  return ZString(text.c_str());
}

// A table with rows in the process's database. The tables that a test
// makes with table() go at its end, rows and all, and their ids are free
// again: the next test finds the event tables as this one found them.
struct EventRows : ::testing::Test {
  void SetUp() override {
    db = testDb();
    savedLimit = ourOptions.probeTableLengthLimit;
    savedNext = db->nextEventTableId;
  }
  void TearDown() override {
    ourOptions.probeTableLengthLimit = savedLimit;
    if (made.size > 0) DB::clearEventTablesWithDescendants(made);
    ScopedLock lock(&ourLock, "test:tables");
    for (i32 i = 0; i < made.size; i++) {
      EventTable* t = eventTableOf(db, made[i]);
      publishEventTable(db, made[i], nullptr);
      delete t;
    }
    // The ids go back only when no one else took one meanwhile.
    bool onlyOurs = true;
    for (i32 id = savedNext; id < db->nextEventTableId; id++) {
      bool ours = false;
      for (i32 i = 0; i < made.size; i++) ours = ours || made[i] == id;
      onlyOurs = onlyOurs && ours;
    }
    if (onlyOurs) db->nextEventTableId = savedNext;
  }

  i32 table(const char* commas) {
    ScopedLock lock(&ourLock, "test:table");
    const i32 id = db->createEventTable(described(commas));
    EXPECT_GE(id, 32) << commas;
    if (id >= 32) made.add(id);
    return id;
  }
  // A new row, created as the replay of its create command does.
  i32 row(i32 tableId, i64 uptimeNs = 1000, i32 frame = 0, i32 serial = 0) {
    ScopedLock lock(&ourLock, "test:row");
    const i32 id = nextEventRowId();
    createEventRow(lock, tableId, id, uptimeNs, frame, serial);
    return id;
  }
  EventRecord* record(i32 rowId) {
    const i32 i = eventRecordIndexOf(rowId);
    return i < 1 ? nullptr : db->eventTable->record(i, false);
  }
  EventTable* of(i32 id) { return eventTableOf(db, id); }

  DB* db = nullptr;
  i32 savedLimit = 0;
  i32 savedNext = 0;
  ZVector<int> made;
};

