#pragma once

#include <jni.h>

#include "database/DBTable.h"
#include "foundation/Types.h"
#include "foundation/ZVector.h"

class ScopedLock;

// Call and object counting: counters in native memory that the injected
// Java code increments, folded into "call_count" and "alloc_object_count".

// The Java runtime has made its native-memory access for the counting
// bodies; asks it once more on every call until it has.
bool ensureUnsafeCreated(JNIEnv* env);
extern bool unsafeCreated;

// Sums the counter stripes into the count records (callers hold ourLock).
void foldCallCounters(ScopedLock& lock, CallCountTable* table, ZVector<long long*>& counters);
void foldAllocObjectCounters(ScopedLock& lock, AllocObjectCountTable* table, ZVector<long long*>& counters);
// Folds, then makes the reported counts restart at 0.
void rebaseCallCounts(ScopedLock& lock);
void rebaseAllocObjectCounts(ScopedLock& lock);

extern ZVector<long long*>& callCounters;
extern ZVector<long long*>& allocObjectCounters;
