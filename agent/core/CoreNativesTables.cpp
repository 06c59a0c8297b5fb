// Table streaming, properties, telemetry records, counters and the clearing of recorded data.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "core/CpuProfiling.h"
#include "database/ClassLoadingProbe.h"
#include "database/Clear.h"
#include "database/CountingSupport.h"
#include "database/DB.h"
#include "database/Exceptions.h"
#include "database/JavaSampling.h"
#include "database/StringPool.h"
#include "database/TelemetryHelper.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/Tracing.h"
#include "foundation/Progress.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "snapshots/FileBackedSocketWriter.h"
#include "snapshots/InstanceCounting.h"
#include "snapshots/ObjectGenerations.h"
#include "snapshots/SnapshotCommon.h"
#include "state/JavaGlobals.h"
#include "state/RecordersMustLock.h"

using namespace corenatives;

namespace {

// A Java int[] as a vector; null gives an empty one.
void copyInts(JNIEnv* env, ZVector<int>& out, jintArray array) {
    // These natives write the recorded tables to a socket, store telemetry points and properties,
    // read counters and clear recorded data. The shared state is ourDb, with the counters and
    // thread records beside it, and the code here works on it under ourLock. Changed properties
    // are stamped with the current generation, and writeTables raises that number after writing,
    // so later changes can be told from those already written. Arguments are mostly converted
    // before the lock is taken, and messages and most Java results are made after its release.
    if (array != nullptr) jintArrayToVector(env, &out, array);
}

// The property record at index (created when absent) takes value, stamped
// when it changes.
void setPropertyAt(DB* db, i32 index, i32 value) {
    PropertyRecord* r = db->propertyTable->record(index, true);
    // An unchanged value keeps its old stamp and so does not look new. The test for stamp 0 also
    // stamps a record that was never stamped, even when the value equals the one it holds.
    if (r->value != value || r->stamp == 0) {
        r->value = value;
        r->stamp = db->generation;
    }
}

// A clearing native: clear runs under ourLock, then the message is reported.
template <class Clear>
void clearThenReport(JNIEnv* env, const char* location, const char* message, Clear clear) {
    {
        // The inner block releases ourLock before the message is reported.
        ScopedLock lock(&ourLock, location);
        clear(lock);
    }
    logProfilerMessage(env, message, ZString());
}

void writeTables(JNIEnv* env, jint socket, jint flags, jintArray generations) {
    InstanceCounting counting(env, flags);
    // One since-generation per table; a short or missing array reads as 0.
    ZVector<int> since;
    copyInts(env, since, generations);
    // Makes the index of the last table valid, because writeCommonTables gets the bare data
    // pointer and no length.
    since.ensureIndex(BUILTIN_TABLE_COUNT - 1);
    // Declared before the lock, so its destructor runs only after ourLock has been released.
    FileBackedSocketWriter writer(socket);
    ScopedLock lock(&ourLock, "CoreNatives:990");
    RecordersMustLock recorders;
    DB* db = ourDb;
    // The separately kept counters are folded into their tables first, so that the tables written
    // below include them.
    if ((flags & 0x20000) != 0 || (flags & 0x80000) != 0) {
        if (db == nullptr) assertionFailed("db is NULL", kCoreNativesSource, 1003);
        if ((flags & 0x20000) != 0) foldCallCounters(lock, db->callCountTable, callCounters);
        if ((flags & 0x80000) != 0) foldAllocObjectCounters(lock, db->allocObjectCountTable, allocObjectCounters);
    }
    // True when bits 0x4 and 0x8 are set and 0x1000 is clear: a status of 0x8C gives 0xC and
    // passes, while 0x100C does not.
    const bool tracingFlush = (flags & 0x20) != 0 && (statusWord & 0x100C) == 0xC;
    // Lives until the function ends, so it covers the whole writing of the tables.
    TracingFramesClosed tracing(lock, tracingFlush);
    Progress progress{0, 0};
    writeCommonTables(lock, env, &counting, db, &writer, static_cast<u32>(flags), 0, 0, &progress, since.data, false);
    writer.writeInt(0xFFFFFFFFu);
    // Raised under the same lock as the writing. If the tables were written at generation 7, a
    // property changed afterwards is stamped 8.
    db->generation += 1;
}

void storeTelemetryRecord(JNIEnv* env, jintArray propertiesArray, jintArray valuesArray, jintArray idsArray,
                          jintArray pairValuesArray) {
    ZVector<int> properties;
    ZVector<int> values;
    ZVector<int> ids;
    ZVector<int> pairValues;
    copyInts(env, properties, propertiesArray);
    copyInts(env, values, valuesArray);
    copyInts(env, ids, idsArray);
    copyInts(env, pairValues, pairValuesArray);
    ScopedLock lock(&ourLock, "CoreNatives:666");
    DB* db = ourDb;
    if (db == nullptr) assertionFailed("db is NULL", kCoreNativesSource, 668);
    flushUnloadedClasses(lock);
    // Starts at 1, so element 0 of the array is not stored.
    for (i32 i = 1; i < properties.size; i++) setPropertyAt(db, i, properties.get(i));
    // Checked before a record is taken, so that a wrong call leaves no empty
    // point in the telemetry.
    if (values.size != 12) assertionFailed("assertion failed", kCoreNativesSource, 679);
    TelemetryRecord& r = db->newTelemetryRecord();
    for (i32 i = 0; i < 12; i++) r.values.set(i, values.get(i));
    r.hasThreadStates = (statusWord & 0x200) != 0;
    if (r.hasThreadStates) collectThreadStates(lock, env, &r);
    // The pairs are optional: arrays of unequal length, empty ones or a first id of 0 leave them
    // out without an error. Ids {5, 9} with values {1, 2} are appended as 5, 1, 9, 2.
    if (ids.size == pairValues.size && ids.size > 0 && ids.get(0) != 0) {
        for (i32 i = 0; i < ids.size; i++) {
            r.values.add(ids.get(i));
            r.values.add(pairValues.get(i));
        }
    }
    // Replaces the value passed in for slot 11 by the agent's uptime in tenths of a second: 12.34
    // s is 12340 ms and gives 123.
    r.values.set(11, static_cast<i32>(agentUptimeClock.elapsedNs() / 1000000 / 100));
}

jintArray frozenThreads(JNIEnv* env, jlong thresholdMs) {
    ZVector<int> out;
    {
        ScopedLock lock(&ourLock, "CoreNatives:1835");
        const i64 now = agentUptimeClock.elapsedNs();
        i64 threshold = 0;
        // Milliseconds become nanoseconds. A product outside 64 bits is clamped to the limit on
        // its side, so a huge threshold stays huge instead of wrapping round.
        if (__builtin_mul_overflow(static_cast<i64>(thresholdMs), static_cast<i64>(1000000), &threshold)) {
            threshold = thresholdMs < 0 ? INT64_MIN : INT64_MAX;
        }
        i64 before = 0;
        // At an uptime of 10 s and a threshold of 3000 ms, before is 7 s, and a thread last active
        // at 6 s is reported. If subtracting a negative threshold overflows, before becomes the
        // largest value.
        if (__builtin_sub_overflow(now, threshold, &before)) before = threshold < 0 ? INT64_MAX : INT64_MIN;
        forEachLiveThread([&](ThreadInfo* t) {
            // Requiring at least 1 leaves out threads without recorded activity, such as those
            // that stopStackTelemetry has reset to -1.
            if (t->activityFrame >= 1 && t->activityUptimeNs >= 1 && t->activityUptimeNs < before) {
                // Four ints per thread. The time is split into low and high half, so 5000000000 ns
                // becomes 705032704 and 1; the reader must take the low half as unsigned.
                out.add(t->serial);
                out.add(t->activityFrame);
                out.add(static_cast<i32>(t->activityUptimeNs));
                out.add(static_cast<i32>(t->activityUptimeNs >> 32));
            }
        });
    }
    return vectorToJintArray(env, &out);
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_addSnapshotInfo(JNIEnv* env, jclass, jstring arg0, jlong arg1) {
    withAgent(env, 2, [&] { addTelemetryValue(jstringToUtf(env, arg0), arg1); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_advanceGeneration(JNIEnv* env, jclass, jstring arg0) {
    withAgent(env, 3, [&] {
        const ZString description = jstringToUtf(env, arg0);
        i32 number;
        {
            ScopedLock lock(&ourLock, "CoreNatives:810");
            advanceGeneration(env, description);
            // Read under the same lock as the advance, so the message names the generation just
            // made and not a later one.
            number = currentGeneration();
        }
        ZString detail("#");
        detail.append(static_cast<long long>(number));
        logProfilerMessage(env, "Generation advanced", detail + ": " + description);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearAllocationData(JNIEnv* env, jclass) {
    withAgent(env, 7, [&] {
        clearThenReport(env, "CoreNatives:1085", "Allocation data cleared", &clearAllocationRecordingData);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearCpuData(JNIEnv* env, jclass) {
    withAgent(env, 8, [&] {
        // Both clearings run under one hold of the lock, so other holders never see only one of
        // them done.
        clearThenReport(env, "CoreNatives:1095", "CPU profiling data cleared", [](ScopedLock& lock) {
            clearCpuProfilingData(lock);
            clearAutoProbeEvents();
        });
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearExceptions(JNIEnv* env, jclass) {
    withAgent(env, 10, [&] {
        clearThenReport(env, "CoreNatives:1106", "Exceptions cleared", &clearExceptionTelemetry);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearMonitorData(JNIEnv* env, jclass) {
    withAgent(env, 11, [&] {
        clearThenReport(env, "CoreNatives:1116", "Monitor data cleared", &clearMonitorProfilingData);
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_findPropertyRecordIndex(JNIEnv* env, jclass, jint arg0) {
    return withAgent<jint>(env, 24, 0, [&]() -> jint {
        ScopedLock lock(&ourLock, "CoreNatives:1171");
        return ourDb->findProperty(arg0);
    });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getDatabaseStatistics(JNIEnv* env, jclass) {
    return withAgent<jstring>(env, 30, nullptr, [&]() -> jstring {
        ZString text;
        {
            ScopedLock lock(&ourLock, "CoreNatives:1051");
            // The text is kept in a local, so that the Java string can be made after the lock is
            // released.
            text = ourDb->getStatistics();
        }
        return newStringUtf(env, text);
    });
}

JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getFrozenThreadsImpl(JNIEnv* env, jclass, jlong arg0) {
    return guarded<jintArray>(env, 38, nullptr, [&]() -> jintArray { return frozenThreads(env, arg0); });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getNativeAllocationCounterResult(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 40, 0, [&]() -> jlong {
        ScopedLock lock(&ourLock, "CoreNatives:1059");
        // The total kept for finished threads and the body count are the base, to which the
        // counters of the live threads are added under the same lock.
        i64 total = finishedNativeAllocationTotal + bodyAllocationCount();
        forEachLiveThread([&](ThreadInfo* t) { total += t->nativeAllocationCounter; });
        return total;
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getStrID(JNIEnv* env, jclass, jstring arg0) {
    return withAgent<jint>(env, 48, 0, [&]() -> jint {
        // A null string has the id 0 and does not reach the string pool.
        if (arg0 == nullptr) return 0;
        const ZString text = jstringToUtf(env, arg0);
        ScopedLock lock(&ourLock, "CoreNatives:1128");
        return intern(text.text, false);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getTotalCreatedObjectSize(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 52, 0, [&]() -> jlong {
        ScopedLock lock(&ourLock, "CoreNatives:1071");
        i64 total = finishedCreatedObjectSizeTotal;
        forEachLiveThread([&](ThreadInfo* t) { total += t->createdObjectSize; });
        return total;
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_setProperty(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    return withAgent<jint>(env, 76, 0, [&]() -> jint {
        const ZString name = jstringToUtf(env, arg0);
        const ZString value = jstringToUtf(env, arg1);
        ScopedLock lock(&ourLock, "CoreNatives:1135");
        // A null value is stored as id 0, which keeps it apart from an interned text; the
        // conversion above does not show the difference.
        const i32 valueId = arg1 == nullptr ? 0 : intern(value.text, false);
        return ourDb->setProperty(name.text, valueId);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setPropertyByRecordIndex(JNIEnv* env, jclass, jint arg0, jint arg1) {
    withAgent(env, 77, [&] {
        ScopedLock lock(&ourLock, "CoreNatives:1156");
        // setPropertyAt creates absent records, so a negative index has to be stopped before it.
        if (arg0 < 0) assertionFailed("assertion failed", kCoreNativesSource, 1158);
        setPropertyAt(ourDb, arg0, arg1);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_storeTelemetryRecord(JNIEnv* env, jclass, jintArray arg0, jintArray arg1, jintArray arg2, jintArray arg3) {
    withAgent(env, 89, [&] {
        storeTelemetryRecord(env, arg0, arg1, arg2, arg3);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_writeTables(JNIEnv* env, jclass, jint arg0, jint arg1, jintArray arg2) {
    // As in captureSnapshot, boundary with DbOome replaces withAgent, so the agent is tested
    // inside the body.
    boundary<OnOome::DbOome>(env, 1042, [&] {
        if (!agentPresent(env)) return;
        writeTables(env, arg0, arg1, arg2);
    });
}

}  // extern "C"
