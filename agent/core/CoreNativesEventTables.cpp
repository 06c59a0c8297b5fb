// Event tables, their rows and the message channel.
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "database/DB.h"
#include "database/EventTable.h"
#include "database/PlayerEventAdding.h"
#include "foundation/AgentLog.h"
#include "foundation/JniUtils.h"
#include "foundation/ScopedLock.h"
// A table created for a probe is entered in the probe's list of tables.
#include "instrumentation/Probes.h"

using namespace corenatives;

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearEventTables(JNIEnv* env, jclass, jstring arg0) {
    withAgent(env, 9, [&] {
        const ZString names = jstringToUtf(env, arg0);
        // The result is kept apart from the requested names so that the log message can show both,
        // and a requested table that was not cleared can be noticed by comparing the two lists.
        const ZString cleared = DB::clearEventTables(names);
        logProfilerMessage(env, ZString("Tables cleared"), names + "\n\nActually cleared:\n" + cleared);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_closeEventTableRow(JNIEnv* env, jclass, jint arg0, jint arg1, jboolean arg2, jstring arg3) {
    // The text is converted into a new UTF copy whose pointer goes straight to appendCloseRow.
    // Nothing is kept or freed here. The flag is reduced to a C++ bool by comparing it with
    // JNI_TRUE.
    withAgent(env, 12, [&] { appendCloseRow(env, arg0, arg1, arg2 == JNI_TRUE, jstringToNewUtf(env, arg3)); });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_createEventTable(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    return withAgent<jint>(env, 14, 0, [&]() -> jint {
        const ZString probeName = jstringToUtf(env, arg0);
        const ZString description = jstringToUtf(env, arg1);
        // Taken after both strings are converted, so no JNI conversion runs under the lock. It
        // covers creating the table and entering it in the probe's list, so other holders of
        // ourLock do not see the one without the other.
        ScopedLock lock(&ourLock, "CoreNatives:1193");
        const i32 id = ourDb->createEventTable(description);
        // An id of -1 means that no table was created. It is then kept out of the probe's list,
        // the probe is not looked up or created, and Java receives the -1 unchanged.
        if (id != -1) getOrCreateTopProbe(probeName)->eventTableIds.add(id);
        return id;
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_createEventTableRow(JNIEnv* env, jclass, jint arg0) {
    return withAgent<jint>(env, 15, 0, [&]() -> jint { return appendCreateRow(env, arg0); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_deleteEventTableRow(JNIEnv* env, jclass, jint arg0, jint arg1) {
    withAgent(env, 18, [&] { appendDeleteRow(env, arg0, arg1); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getEventTableDescription(JNIEnv* env, jclass, jint arg0) {
    // Uses boundary directly, with its own out-of-memory policy, instead of withAgent. That is why
    // the agent check is written out in the body and must precede the use of ourDb.
    return boundary<OnOome::Report, jstring>(env, 1226, nullptr, [&]() -> jstring {
        if (!agentPresent(env)) return nullptr;
        ZString description;
        {
            // The table pointer is used only inside this block. The description is taken out under
            // the lock, and the Java string, whose allocation may start a garbage collection, is
            // created after the lock is released.
            ScopedLock lock(&ourLock, "CoreNatives:1214");
            EventTable* table = eventTableOf(ourDb, arg0);
            // An unknown table id gives null without raising an exception here, so Java must be
            // ready for a null description.
            if (table == nullptr) return nullptr;
            description = table->description;
        }
        return newStringUtf(env, description);
    });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getTopEventTableNames(JNIEnv* env, jclass) {
    return withAgent<jstring>(env, 51, nullptr, [&]() -> jstring {
        return newStringUtf(env, DB::getTopEventTableNames());
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_message(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    withAgent(env, 56, [&] { logProfilerMessage(env, jstringToUtf(env, arg0), jstringToUtf(env, arg1)); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToLogFile(JNIEnv* env, jclass, jstring arg0) {
    // Runs under guarded without asking for the agent, as do the stderr and stdout natives below,
    // whereas message and messageToTable go through withAgent.
    guarded(env, 57, [&] { logMessage(jstringToUtf(env, arg0)); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToStderr(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 58, [&] { writeConsole(stderr, jstringToUtf(env, arg0)); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToStdout(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 59, [&] { writeConsole(stdout, jstringToUtf(env, arg0)); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToTable(JNIEnv* env, jclass, jstring arg0, jstring arg1, jstring arg2) {
    withAgent(env, 60, [&] {
        // All three texts are required, and the test comes before the first conversion so that a
        // null is reported as a failed assertion and not passed on as text.
        if (arg0 == nullptr || arg1 == nullptr || arg2 == nullptr) {
            assertionFailed("assertion failed: value is NULL", kCoreNativesSource, 1296);
        }
        appendMessage(env, jstringToUtf(env, arg0), jstringToUtf(env, arg1), jstringToUtf(env, arg2));
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableInt32Column(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jint arg3) {
    withAgent(env, 70, [&] { appendSetInt32Column(env, arg0, arg1, arg2, arg3); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableLongColumn(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jlong arg3) {
    withAgent(env, 71, [&] { appendSetLongColumn(env, arg0, arg1, arg2, arg3); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableStringColumn(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jstring arg3) {
    // As in closeEventTableRow, the new UTF copy is passed directly to the append call and no
    // pointer to it remains here. The two numeric setters above pass their values by value and
    // need no such copy.
    withAgent(env, 72, [&] { appendSetStringColumn(env, arg0, arg1, arg2, jstringToNewUtf(env, arg3)); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setMinimumRecordedLastingEventTime(JNIEnv* env, jclass, jint arg0, jint arg1) {
    boundary<OnOome::Report>(env, 1262, [&] {
        if (!agentPresent(env)) return;
        ScopedLock lock(&ourLock, "CoreNatives:1252");
        // An unknown table id is ignored silently. The pointer is scoped to this statement, so it
        // is not used after the lock ends. The value is stored as given, with no range check, so
        // negative numbers are stored too.
        if (EventTable* table = eventTableOf(ourDb, arg0)) table->minimumDurationMs = arg1;
    });
}

}  // extern "C"
