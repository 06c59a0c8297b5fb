#pragma once

#include <jni.h>

#include "database/DBRecords.h"
#include "database/DBTable.h"
#include "database/ThreadFrameIndex.h"
#include "foundation/Fatal.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class EventTable;
class ThreadInfo;

// The in-memory profiling database: one per process, created at start-up and
// never destroyed. Every access runs under ourLock.
class DB {
 public:
  DBTableBase* tables[BUILTIN_TABLE_COUNT];
  EventTable* eventTables[128];
  i32 telemetryLimit;
  i32 nextEventTableId;
  i32 generation;
  i64 sessionId;
  ZString sessionName;

  // The tables again, typed, in the order of construction.
  StringTable* stringTable;
  ThreadTable* threadTable;
  ThreadFrameTable* threadFrameTable;
  MethodTable* methodTable;
  MonitorTable* monitorTable;
  CpuProfilingTable* cpuProfilingTable;
  InstanceCountTable* instanceCountTable;
  FrameTable* frameTable;
  TableGenerationTable* tableGenerationTable;
  SnapshotTable* snapshotTable;
  AllocInfoTable* allocInfoTable;
  GenerationTable* generationTable;
  PropertyTable* propertyTable;
  TelemetryTable* teleTable;
  ExceptionTable* exceptionTable;
  EventRecordTable* eventTable;
  CodePointTable* codePointTable;
  CallCountTable* callCountTable;
  AllocPointTable* allocPointTable;
  AllocObjectCountTable* allocObjectCountTable;

  ThreadFrameIndex* tfi;

  explicit DB(i32 telemetryLimit);
  // The process's database is never destroyed; this serves databases of
  // tests and tools.
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  DBTableBase* table(i32 index) {
    if (index < 0) {
      assertionFailed("assertion failed", "DB", 1193);
    }
    if (index >= BUILTIN_TABLE_COUNT) {
      assertionFailed("assertion failed", "DB", 1194);
    }
    return tables[index];
  }

  // The string id of the property's name; the record is stamped only when
  // its value changes.
  i32 setProperty(const char* name, i32 value);
  // Index of the property record with that name id, or -1.
  i32 findProperty(i32 nameId);
  TelemetryRecord& newTelemetryRecord();
  ZString getStatistics();

  // Event tables. The caller of createEventTable, deleteEventRow and
  // findEventTable holds ourLock; the static operations work on the
  // process's database and take the lock themselves.

  // The new table's id (32 to 127) or a negative code: -1 no free id, -2 out
  // of memory, -3 no line, -4 one line, -5 column count below 1, -6 a column
  // name missing, -7 a column type missing, -8 a type outside 0 to 5, -9
  // columns that make no table (a special column of the wrong type or given
  // twice, two foreign-key columns, no "uptime_ns"). Only success uses an id.
  i32 createEventTable(const ZString& description);
  // Deletes the live row at recordIndex of the "event" store.
  void deleteEventRow(EventTable* table, i32 recordIndex, i32 generation);
  // The first id whose table has exactly this description, or -1.
  i32 findEventTable(const ZString& text);
  // Deletes the rows of the tables with these names (line-feed separated)
  // and of all their descendants; "#<id> <name>\n" per cleared table.
  static ZString clearEventTables(const ZString& names);
  static ZString clearEventTablesWithDescendants(const ZVector<int>& tableIds);
  // Names of the tables without a parent (with at least minimumRows rows
  // when it is not negative), joined by line feeds.
  static ZString getTopEventTableNames(i32 minimumRows);
  static ZString getTopEventTableNames() { return getTopEventTableNames(-1); }
};

// A deleted event row gives its id back to the probes' object maps (a room
// above the database), which hand over this function when the library loads;
// without it there is nothing to give back.
using RowIdRelease = void (*)(i32 rowId);
void setRowIdRelease(RowIdRelease release);

// Builds the database and its pseudo thread records (once, at start-up).
void createDatabase(i32 telemetryLimit);

extern DB* ourDb;

// The process's database; without one the fatal "db is NULL" at file:line.
inline DB* requireDb(const char* file, i32 line) {
  DB* db = ourDb;
  if (db == nullptr) assertionFailed("db is NULL", file, line);
  return db;
}

// Whether the agent runs in this JVM. Without it (the library loaded as a
// plain JNI library) there is no database: a native that needs the agent
// calls this first, and the Java caller gets a RuntimeException "must run
// with the profiler agent".
bool agentPresent(JNIEnv* env);
extern MethodTable* methodTable;
extern FrameTable* frameTable;
extern i32 lineMethodId;
extern ThreadInfo* oldestFinishedThreads;
extern ThreadInfo* vmStartThreadInfo;
extern ThreadInfo* unretrievedThreadInfo;
extern ThreadInfo* unknownThreadInfo;
