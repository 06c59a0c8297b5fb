/*
 * Writes database records to a binary stream and formats the size lines of the statistics report.
 * writeRecordHead puts a record's index and stamp, and writeRecordFields, overloaded by record
 * type, puts the rest without the stamp. The stream carries no field names or types, so the order
 * and width of the put calls are the format: a change to either must be matched by whatever reads
 * it.
 */
#include "database/DBTable.h"

#include "foundation/AbstractWriter.h"
#include "foundation/Progress.h"

// Whole mebibytes are rounded down: 1572864 gives "1 MB (=1572864 bytes)", and a smaller size than
// 1048576 shows 0 MB.
ZString formatSize(i64 bytes) {
  ZString text;
  text.append(static_cast<long long>(bytes / 0x100000));
  text.append(" MB (=");
  text.append(static_cast<long long>(bytes));
  text.append(" bytes)");
  return text;
}

ZString tableStatisticsLine(const ZString& name, i32 live, i32 low, i32 high, i64 bytes) {
  ZString line(name);
  // Padding to 20 characters lines up the columns; a longer name is kept whole and shifts the rest
  // of its line.
  while (line.length < 20) {
    line.append(' ');
  }
  line.append(" records=");
  line.append(ZString(live, 8, ' '));
  line.append("/");
  line.append(ZString(low, 8, ' '));
  line.append(" - ");
  line.append(ZString(high, 8, ' '));
  line.append(" allocated=");
  line.append(formatSize(bytes));
  return line;
}

// The cast keeps the bit pattern, so -1 goes out as 0xFFFFFFFF and is -1 again when read as an
// i32.
static void putInt(AbstractWriter* w, i32 v) { w->writeInt(static_cast<u32>(v)); }
static void putLong(AbstractWriter* w, i64 v) { w->writeLong(static_cast<u64>(v)); }

void writeRecordCount(AbstractWriter* writer, i32 count) { putInt(writer, count); }

// The stamp goes out with its sign, which tells a deleted record from a live one.
void writeRecordHead(AbstractWriter* writer, i32 index, i32 stamp) {
  putInt(writer, index);
  putInt(writer, stamp);
}

void writeRecordFields(AbstractWriter* w, const StringRecord& r) { w->writeCString(r.text); }

void writeRecordFields(AbstractWriter* w, const ThreadRecord& r) {
  putInt(w, r.nameId);
  putInt(w, r.groupNameId);
  putInt(w, r.threadIndex);
  putInt(w, r.serial);
  putLong(w, r.threadId);
  putInt(w, r.daemon);
  putLong(w, r.startTimeNs);
  putLong(w, r.endTimeNs);
}

void writeRecordFields(AbstractWriter* w, const MethodRecord& r) {
  putInt(w, r.nameId);
  putInt(w, r.parametersId);
  putInt(w, r.classId);
  putInt(w, r.returnTypeId);
  putInt(w, r.sourceFileNameId);
  w->writeInt(r.flags);
}

// "thread_frame", "properties", "code_point" and "alloc_point": two i32.
static void writeTwoInts(AbstractWriter* w, i32 a, i32 b) {
  putInt(w, a);
  putInt(w, b);
}

void writeRecordFields(AbstractWriter* w, const ThreadFrameRecord& r) { writeTwoInts(w, r.threadIndex, r.frame); }
void writeRecordFields(AbstractWriter* w, const PropertyRecord& r) { writeTwoInts(w, r.nameId, r.value); }
void writeRecordFields(AbstractWriter* w, const CodePointRecord& r) { writeTwoInts(w, r.methodId, r.line); }
void writeRecordFields(AbstractWriter* w, const AllocPointRecord& r) { writeTwoInts(w, r.siteId, r.classNameId); }

void writeRecordFields(AbstractWriter* w, const MonitorRecord& r) {
  putInt(w, r.threadSerial);
  putInt(w, r.frame);
  putInt(w, r.ownerThread);
  putInt(w, r.monitorClassId);
  putLong(w, r.totalTimeNs);
  putLong(w, r.count);
}

void writeRecordFields(AbstractWriter* w, const CpuProfilingRecord& r) {
  putLong(w, r.timeNs);
  putLong(w, r.count);
}

void writeRecordFields(AbstractWriter* w, const InstanceCountRecord& r) {
  putInt(w, r.classNameId);
  putInt(w, r.count);
  putLong(w, r.totalSize);
}

void writeRecordFields(AbstractWriter* w, const FrameRecord& r) {
  putInt(w, r.parent);
  w->writeInt(r.key);
  putInt(w, r.firstChild);
  putInt(w, r.nextSibling);
}

// A record of this table is its stamp alone, which writeRecordHead already puts.
void writeRecordFields(AbstractWriter*, const TableGenerationRecord&) {}

// "snapshot" and "generation": an i32 and an i64.
static void writeIntAndLong(AbstractWriter* w, i32 a, i64 b) {
  putInt(w, a);
  putLong(w, b);
}

void writeRecordFields(AbstractWriter* w, const SnapshotRecord& r) { writeIntAndLong(w, r.nameId, r.value); }
void writeRecordFields(AbstractWriter* w, const GenerationRecord& r) { writeIntAndLong(w, r.descriptionId, r.timeNs); }

void writeRecordFields(AbstractWriter* w, const AllocInfoRecord& r) {
  putLong(w, r.count);
  putLong(w, r.size);
  putLong(w, r.ageSum);
}

// Both counts precede the data so that a reader knows how much follows. With 17 values, extra is 5
// and pairs is 2: the 12 standard values and the indexes 12 to 15 are written, the unpaired last
// one is not.
void writeRecordFields(AbstractWriter* w, const TelemetryRecord& r) {
  i32 extra = r.values.size - 12;
  if (extra < 0) {
    assertionFailed("assertion failed", "DB", 861);
  }
  i32 pairs = extra / 2;
  putInt(w, pairs);
  // -1 says that the record has no thread states, 0 that their list is empty; the last loop runs
  // zero times for both.
  i32 states = r.hasThreadStates ? r.threadStates.size : -1;
  putInt(w, states);
  for (i32 i = 0; i < 12; i++) {
    putInt(w, r.values.get(i));
  }
  for (i32 j = 0; j < pairs; j++) {
    putInt(w, r.values.get(12 + 2 * j));
    putInt(w, r.values.get(13 + 2 * j));
  }
  for (i32 i = 0; i < states; i++) {
    const _ThreadState& s = r.threadStates.get(i);
    putInt(w, s.serial);
    putInt(w, s.frame);
    putInt(w, s.jvmtiState);
    putLong(w, s.cpuTimeNs);
  }
}

void writeRecordFields(AbstractWriter* w, const ExceptionRecord& r) {
  putInt(w, r.threadSerial);
  putInt(w, r.throwFrame);
  putInt(w, r.catchFrame);
  putInt(w, r.classNameId);
  putLong(w, r.count);
}

// The value count comes before the values because rows differ in length. A row emptied by
// deleteEventRow writes three zeros.
void writeRecordFields(AbstractWriter* w, const EventRecord& r) {
  putInt(w, r.tableId);
  putInt(w, r.rowId);
  putInt(w, r.myValues.size);
  for (i32 i = 0; i < r.myValues.size; i++) {
    putInt(w, r.myValues.get(i));
  }
}

// "call_count" and "alloc_object_count": the count since the last clearing.
void writeRecordFields(AbstractWriter* w, const CallCountRecord& r) { putLong(w, r.total - r.base); }
// With total 150 and base 100 this writes 50. Once rebasing has set base to 150 it writes 0, while
// the total itself runs on.
void writeRecordFields(AbstractWriter* w, const AllocObjectCountRecord& r) { putLong(w, r.total - r.base); }
