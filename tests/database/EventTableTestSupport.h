#pragma once

#include <string>

#include "DbTestSupport.h"
#include "core/JavaGlobals.h"
#include "core/Options.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "foundation/ScopedLock.h"

// Descriptions are written with ',' for the line feeds.
inline ZString described(const char* commas) {
  std::string text(commas);
  for (char& c : text) c = c == ',' ? '\n' : c;
  return ZString(text.c_str());
}

// A table with rows in the process's database.
struct EventRows : ::testing::Test {
  void SetUp() override {
    db = testDb();
    savedLimit = ourOptions.probeTableLengthLimit;
  }
  void TearDown() override { ourOptions.probeTableLengthLimit = savedLimit; }

  i32 table(const char* commas) {
    ScopedLock lock(&ourLock, "test:table");
    const i32 id = db->createEventTable(described(commas));
    EXPECT_GE(id, 32) << commas;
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
};

