#pragma once

#include <jni.h>

#include "foundation/Types.h"

#include "foundation/ZString.h"

class AbstractWriter;
class DB;
class InstanceCounting;
class ScopedLock;
class SnapshotWriter;
struct Progress;

// The snapshot file's magic text and the format number of its prefix.
inline constexpr const char* kSnapshotMagic = "ZORVANE_FILE_60000";
inline constexpr u32 kSnapshotFormat = 4;

// The 31-byte file prefix (magic, 0, format, creation time in ms) and the
// header section: the header texts in a kind-1 record, the object-count
// placeholder last among them, then a kind-3 record per event table.
void writeSnapshotHeader(DB* db, SnapshotWriter* writer, i64 snapshotFlags, u32 format);
// The "oid_count" pair, whose 10-character value patchOidCount overwrites.
void writeOidCountPlaceholder(SnapshotWriter* writer);
// True when the "snapshot" table holds a record with this name. The caller
// holds ourLock.
bool findSnapshotRecord(ScopedLock& lock, const ZString& name);

// The tableMask of writeCommonTables that selects every table.
inline constexpr u32 kAllTables = 0xFFFFF;

// The tables of the database as snapshots and the user interface's table
// stream carry them. Refreshes the derived data (instance counts, unloaded
// classes, collected object ages, thread names, the agent's properties),
// then writes every table whose bit (1 << index) is set in tableMask, in
// ascending index order: an optional kind byte 2, the u32 table index and
// the records changed after since[index] (0 when since is null), with the
// progress spread from progressFrom to progressTo. The caller holds ourLock.
void writeCommonTables(ScopedLock& lock, JNIEnv* jni, InstanceCounting* counting, DB* db, AbstractWriter* writer,
                       u32 tableMask, i32 progressFrom, i32 progressTo, Progress* progress, const i32* since,
                       bool kindBytes);
