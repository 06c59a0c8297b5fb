#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

// The record types of the twenty built-in tables of the profiling database.
// Every record begins with its stamp: the database generation of its last
// change, minus that generation once deleted, 0 when the record does not
// exist. Texts are string ids (indexes of the "string" table, 0 = none).

// Table indexes: the number written before each table's record stream and
// the bit of a table mask.
enum BuiltinTable : i32 {
  TABLE_STRING = 0,
  TABLE_THREAD = 1,
  TABLE_METHOD = 2,
  TABLE_THREAD_FRAME = 3,
  TABLE_MONITOR = 4,
  TABLE_CPU_PROFILING = 5,
  TABLE_INSTANCE_COUNT = 6,
  TABLE_FRAME = 7,
  TABLE_TABLE_GENERATION = 8,
  TABLE_SNAPSHOT = 9,
  TABLE_ALLOC_INFO = 10,
  TABLE_GENERATION = 11,
  TABLE_PROPERTIES = 12,
  TABLE_TELE = 13,
  TABLE_EXCEPTION = 14,
  TABLE_EVENT = 15,
  TABLE_CODE_POINT = 16,
  TABLE_CALL_COUNT = 17,
  TABLE_ALLOC_POINT = 18,
  TABLE_ALLOC_OBJECT_COUNT = 19,
  BUILTIN_TABLE_COUNT = 20
};

struct StringRecord {
  i32 stamp;
  char* text;  // heap copy owned by the record (made by the string pool)
};

struct ThreadRecord {
  i32 stamp;
  i32 nameId;
  i32 groupNameId;
  i32 threadIndex;
  i32 serial;
  i64 threadId;
  i32 daemon;
  i64 startTimeNs;
  i64 endTimeNs;
};

struct MethodRecord {
  i32 stamp;
  i32 nameId;
  i32 parametersId;
  i32 classId;
  i32 returnTypeId;
  i32 sourceFileNameId;
  u32 flags;
};

struct ThreadFrameRecord {
  i32 stamp;
  i32 threadIndex;
  i32 frame;
};

struct MonitorRecord {
  i32 stamp;
  i32 threadSerial;
  i32 frame;
  i32 ownerThread;
  i32 monitorClassId;
  i64 totalTimeNs;
  i64 count;
};

struct CpuProfilingRecord {
  i32 stamp;
  i64 timeNs;
  i64 count;
};

struct InstanceCountRecord {
  i32 stamp;
  i32 classNameId;
  i32 count;
  i64 totalSize;
};

struct FrameRecord {
  i32 stamp;
  i32 parent;
  u32 key;
  i32 firstChild;
  i32 nextSibling;
};

struct TableGenerationRecord {
  i32 stamp;
};

struct SnapshotRecord {
  i32 stamp;
  i32 nameId;
  i64 value;
};

struct AllocInfoRecord {
  i32 stamp;
  i64 count;
  i64 size;
  i64 ageSum;
};

struct GenerationRecord {
  i32 stamp;
  i32 descriptionId;
  i64 timeNs;
};

struct PropertyRecord {
  i32 stamp;
  i32 nameId;
  i32 value;
};

struct _ThreadState {
  i32 serial;
  i32 frame;
  i32 jvmtiState;
  i64 cpuTimeNs;
};

struct TelemetryRecord {
  i32 stamp = 0;
  ZVector<i32> values;  // 12 standard values, then key/value pairs
  ZVector<_ThreadState> threadStates;
  bool hasThreadStates = false;
};

struct ExceptionRecord {
  i32 stamp;
  i32 threadSerial;
  i32 throwFrame;
  i32 catchFrame;
  i32 classNameId;
  i64 count;
};

struct EventRecord {
  i32 stamp = 0;
  i32 tableId = 0;
  i32 rowId = 0;
  ZVector<i32> myValues;
};

struct CodePointRecord {
  i32 stamp;
  i32 methodId;
  i32 line;
};

struct CallCountRecord {
  i32 stamp;
  i64 total;
  i64 base;  // the total at the last clearing
};

struct AllocPointRecord {
  i32 stamp;
  i32 siteId;
  i32 classNameId;
};

struct AllocObjectCountRecord {
  i32 stamp;
  i64 total;
  i64 base;
};

// The value a fresh chunk of a table is filled with: all zero, except the
// frame links, which use -1 for "none".
template <class Record>
inline Record emptyRecordOf() {
  return Record{};
}

template <>
inline FrameRecord emptyRecordOf<FrameRecord>() {
  return FrameRecord{0, -1, 0, -1, -1};
}
