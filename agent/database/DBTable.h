/*
 * Stores records of one type under integer indexes, in either a sparse chunk map or a rolling
 * window, and lets code that knows only the base class stream, stamp, clear and measure them. A
 * record's stamp carries its state: 0 is an empty slot, a positive value is the generation that
 * last changed a live record, and a negative value is the generation that deleted it. A typical
 * caller takes an index from ids, fetches the record, fills it and sets the stamp. write then
 * sends the records whose stamp magnitude is above the generation the reader already has.
 */
#pragma once

#include <type_traits>

#include "database/DBRecords.h"
#include "database/IdPool.h"
#include "foundation/Fatal.h"
#include "foundation/Progress.h"
#include "foundation/Types.h"
#include "foundation/ZIntChunkMap.h"
#include "foundation/ZRollingArray.h"
#include "foundation/ZString.h"

class AbstractWriter;

// A negative record index is a broken invariant ("assertion failed" at DB:107).
inline void checkRecordIndex(i32 index) {
  if (index < 0) assertionFailed("assertion failed", "DB", 107);
}
// The table's statistics line (name, live records, index range, memory).
ZString tableStatisticsLine(const ZString& name, i32 live, i32 low, i32 high, i64 bytes);
// (bytes / 0x100000) + " MB (=" + bytes + " bytes)".
ZString formatSize(i64 bytes);

// The fields that follow index and stamp of a live record in the table
// record stream. Types of equal layout share one emitter.
void writeRecordFields(AbstractWriter* writer, const StringRecord& r);
void writeRecordFields(AbstractWriter* writer, const ThreadRecord& r);
void writeRecordFields(AbstractWriter* writer, const MethodRecord& r);
void writeRecordFields(AbstractWriter* writer, const ThreadFrameRecord& r);
void writeRecordFields(AbstractWriter* writer, const MonitorRecord& r);
void writeRecordFields(AbstractWriter* writer, const CpuProfilingRecord& r);
void writeRecordFields(AbstractWriter* writer, const InstanceCountRecord& r);
void writeRecordFields(AbstractWriter* writer, const FrameRecord& r);
void writeRecordFields(AbstractWriter* writer, const TableGenerationRecord& r);
void writeRecordFields(AbstractWriter* writer, const SnapshotRecord& r);
void writeRecordFields(AbstractWriter* writer, const AllocInfoRecord& r);
void writeRecordFields(AbstractWriter* writer, const GenerationRecord& r);
void writeRecordFields(AbstractWriter* writer, const PropertyRecord& r);
void writeRecordFields(AbstractWriter* writer, const TelemetryRecord& r);
void writeRecordFields(AbstractWriter* writer, const ExceptionRecord& r);
void writeRecordFields(AbstractWriter* writer, const EventRecord& r);
void writeRecordFields(AbstractWriter* writer, const CodePointRecord& r);
void writeRecordFields(AbstractWriter* writer, const CallCountRecord& r);
void writeRecordFields(AbstractWriter* writer, const AllocPointRecord& r);
void writeRecordFields(AbstractWriter* writer, const AllocObjectCountRecord& r);

// Write the index and stamp of one record (its fields follow when live).
void writeRecordHead(AbstractWriter* writer, i32 index, i32 stamp);
void writeRecordCount(AbstractWriter* writer, i32 count);

// The common base of the built-in tables.
class DBTableBase {
 public:
  IdPool ids;

  explicit DBTableBase(i32 firstIndex) : ids(firstIndex) {}
  virtual ~DBTableBase() = default;

  // The records whose |stamp| > sinceGeneration, in ascending index order.
  virtual void write(AbstractWriter* writer, i32 sinceGeneration, i32 progressFrom, i32 progressTo,
                     Progress* progress) = 0;
  virtual void clear() = 0;
  virtual i32 stampOf(i32 index) = 0;
  virtual void* touch(i32 index, i32 stamp) = 0;
  virtual ZString appendStatistics(i64* bytes) = 0;
};

// Widening before the negation keeps the smallest i32 from overflowing. A record deleted in
// generation 7 has stamp -7 and compares as 7, so a reader at generation 6 still learns of the
// deletion.
inline i64 absStamp(i32 stamp) { return stamp < 0 ? -static_cast<i64>(stamp) : stamp; }

template <class Record, class Store = ZIntChunkMap<Record>>
class DBTable : public DBTableBase {
  // Chooses the storage branch at compile time. The branch not taken is never instantiated, so a
  // store needs only the members its own branch uses, such as chunks or start and end.
  static constexpr bool kRolling = std::is_same_v<Store, ZRollingArray<Record>>;

 public:
  Store records;
  ZString name;

  DBTable(const char* tableName, i32 firstIndex, i32 capacity)
      : DBTableBase(firstIndex), records(capacity, emptyRecordOf<Record>()), name(tableName) {}

  // The guarded accessor of every collector.
  Record* record(i32 index, bool create) {
    checkRecordIndex(index);
    if constexpr (kRolling) {
      // The window decides which indexes exist, so create has no effect here and the result can be
      // null even when creation was asked for.
      return records.get(index);
    } else {
      return records.get(index, create);
    }
  }

  // Calls f(index, record) for every existing record in ascending index
  // order (the telemetry ring: every record of its window).
  template <class F>
  void forEachRecord(F&& f) {
    if constexpr (kRolling) {
      // The window is half open, with start included and end excluded, and the loop relies on get
      // returning a record for each index inside it.
      for (i32 i = records.start; i < records.end; i++) {
        f(i, *records.get(i));
      }
    } else {
      for (i32 c = 0; c < records.chunkCount; c++) {
        Record* chunk = records.chunks[c];
        // An absent chunk is skipped whole, so walking a sparse table creates nothing.
        if (chunk == nullptr) {
          continue;
        }
        for (i32 s = 0; s < 256; s++) {
          // Only stamp 0 is skipped. Deleted records have a negative stamp and do reach f, so a
          // caller that wants live ones must test the sign itself.
          if (chunk[s].stamp != 0) {
            // With 256 records in a chunk, slot 3 of chunk 2 is index 2 * 256 + 3 = 515.
            f(c * 256 + s, chunk[s]);
          }
        }
      }
    }
  }

  // The stream needs the count ahead of the records, so one pass counts and a second one writes.
  // Both passes must apply the same stamp test, or the count would not match what follows it.
  void write(AbstractWriter* writer, i32 since, i32 from, i32 to, Progress* progress) override {
    if (progress == nullptr) {
      assertionFailed("assertion failed: value is NULL", "DB", 143);
    }
    i32 n = 0;
    forEachRecord([&](i32, Record& r) {
      if (absStamp(r.stamp) > since) {
        n++;
      }
    });
    writeRecordCount(writer, n);
    i32 written = 0;
    forEachRecord([&](i32 index, Record& r) {
      // The first test keeps the output from exceeding the count already sent if more records
      // qualify by the second pass. It also returns when n is 0, before the division below.
      if (written >= n || absStamp(r.stamp) <= since) {
        return;
      }
      writeRecordHead(writer, index, r.stamp);
      if (r.stamp > 0) {
        writeRecordFields(writer, r);
      }
      // The product is widened because it can exceed 32 bits. With from 10, to 50 and n 4, the
      // records report 10, 20, 30 and 40, so to itself is not reached here.
      i32 p = from + static_cast<i32>((static_cast<i64>(to - from) * written) / n);
      Progress::advanceTo(progress, p);
      written++;
    });
  }

  void clear() override {
    ids.reset();
    records.clear();
  }

  // Answers 0 for a negative, too large or absent index, the same as for an empty slot, where
  // record would stop on a negative one. Asking never creates a chunk.
  i32 stampOf(i32 index) override {
    if (index < 0) {
      return 0;
    }
    Record* r;
    if constexpr (kRolling) {
      r = records.get(index);
    } else {
      if (index >= records.capacity) {
        return 0;
      }
      r = records.get(index, false);
    }
    return r == nullptr ? 0 : r->stamp;
  }

  // Lets code that holds only a DBTableBase mark a record as changed. A chunked table creates the
  // record if needed, while a rolling table returns null when it has none at the index.
  void* touch(i32 index, i32 stamp) override {
    checkRecordIndex(index);
    Record* r;
    if constexpr (kRolling) {
      r = records.get(index);
      if (r == nullptr) {
        return nullptr;
      }
    } else {
      r = records.get(index, true);
    }
    r->stamp = stamp;
    return r;
  }

  // The size is added to *bytes rather than stored, so one counter can be passed through several
  // tables; the caller must initialise it.
  ZString appendStatistics(i64* bytes) override {
    i64 size;
    i32 live = 0;
    if constexpr (kRolling) {
      size = records.madeRecords() * static_cast<i64>(sizeof(Record)) + 24;
      for (i32 i = records.start; i < records.end; i++) {
        if (stampOf(i) > 0) {
          live++;
        }
      }
    } else {
      i64 allocated = 0;
      for (i32 c = 0; c < records.chunkCount; c++) {
        if (records.chunks[c] != nullptr) {
          allocated++;
        }
      }
      // One 8-byte pointer per chunk position plus 256 records per existing chunk: 4 positions, 2
      // chunks and 40-byte records give 32 + 20480 = 20512.
      size = 8 * static_cast<i64>(records.chunkCount) + allocated * 256 * static_cast<i64>(sizeof(Record));
      forEachRecord([&](i32, Record& r) {
        if (r.stamp > 0) {
          live++;
        }
      });
    }
    *bytes += size;
    if constexpr (kRolling) {
      return tableStatisticsLine(name, live, records.start, records.end, size);
    } else {
      return tableStatisticsLine(name, live, 0, records.capacity, size);
    }
  }
};

using StringTable = DBTable<StringRecord>;
using ThreadTable = DBTable<ThreadRecord>;
using MethodTable = DBTable<MethodRecord>;
using ThreadFrameTable = DBTable<ThreadFrameRecord>;
using MonitorTable = DBTable<MonitorRecord>;
using CpuProfilingTable = DBTable<CpuProfilingRecord>;
using InstanceCountTable = DBTable<InstanceCountRecord>;
using FrameTable = DBTable<FrameRecord>;
using TableGenerationTable = DBTable<TableGenerationRecord>;
using SnapshotTable = DBTable<SnapshotRecord>;
using AllocInfoTable = DBTable<AllocInfoRecord>;
using GenerationTable = DBTable<GenerationRecord>;
using PropertyTable = DBTable<PropertyRecord>;
using TelemetryTable = DBTable<TelemetryRecord, ZRollingArray<TelemetryRecord>>;
using ExceptionTable = DBTable<ExceptionRecord>;
using EventRecordTable = DBTable<EventRecord>;
using CodePointTable = DBTable<CodePointRecord>;
using CallCountTable = DBTable<CallCountRecord>;
using AllocPointTable = DBTable<AllocPointRecord>;
using AllocObjectCountTable = DBTable<AllocObjectCountRecord>;
