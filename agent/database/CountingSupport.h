#pragma once

#include <jni.h>

#include "database/DBTable.h"
#include "foundation/Types.h"
#include "foundation/ZVector.h"

class ScopedLock;

// Call and object counting: counters in native memory that the injected
// Java code increments, folded into "call_count" and "alloc_object_count".
// A counter id (a method id, or an allocation-point index) names one 64-bit
// counter in each stripe; the stripes of a chunk of 4096 ids lie 32768
// bytes apart, and the fold sums them.

// The Java runtime has made its native-memory access for the counting
// bodies; asks it once more on every call until it has.
bool ensureUnsafeCreated(JNIEnv* env);
extern bool unsafeCreated;

// The counter stripes: 4 with "_cf4", else 8 (fixed at the first use).
i32 counterStripeCount();
// The address of the stripe-0 counter of id; its chunk is made (zeroed) on
// first use and never moves. Callers hold ourLock.
long long* counterAddress(i32 id, ZVector<long long*>& chunks);
// The "alloc_point" record index of an (allocation site, class name id)
// pair, made when new. Callers hold ourLock.
i32 allocPointIndex(i32 site, i32 classNameId);

// The allocations the object-counting bodies of instrumented code count for
// their threads (the allocations the agent sees itself are counted in the
// threads' records): one counter in each stripe, laid out like the stripes
// of a counter id. The address of its stripe 0 is made on first use
// (callers hold ourLock); the count is the sum of the stripes.
long long* bodyAllocationCounter();
i64 bodyAllocationCount();

// Sums the counter stripes into the count records, stamping the records
// whose total changed (callers hold ourLock).
void foldCallCounters(ScopedLock& lock, CallCountTable* table, ZVector<long long*>& counters);
void foldAllocObjectCounters(ScopedLock& lock, AllocObjectCountTable* table, ZVector<long long*>& counters);
// Every count record's base becomes its total: the reported counts restart
// at 0 while the counters keep running.
void rebaseCounterRecords(ScopedLock& lock, CallCountTable* table);
void rebaseCounterRecords(ScopedLock& lock, AllocObjectCountTable* table);
// Folds, then rebases ("call_count" / "alloc_object_count").
void rebaseCallCounts(ScopedLock& lock);
void rebaseAllocObjectCounts(ScopedLock& lock);

extern ZVector<long long*>& callCounters;
extern ZVector<long long*>& allocObjectCounters;
