#pragma once

#include <jni.h>

#include "foundation/Types.h"

class AbstractWriter;
class DB;
class InstanceCounting;
class ScopedLock;
struct Progress;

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
