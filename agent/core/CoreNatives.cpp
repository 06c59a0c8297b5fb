/*
 * Implements the native methods of the Java class com.zorvane.runtime.Callback and lists them in
 * CallbackNativesTable. A call enters an exported JNI function, which runs its work as a lambda
 * inside one of three exception boundaries; these differ only in what an allocation failure turns
 * into. Errors meant for Java are left pending on the JNIEnv and the function returns a neutral
 * value, so the caller sees the exception and not the value. Shared state is small: ourDb, which
 * createMarker needs, and the two words that getCapabilities and getStatus read. A function and
 * its table row must be changed together.
 */
#include "core/CoreNatives.h"

#include <new>

#include "core/JavaGlobals.h"
#include "core/MarkersOnSharedMemory.h"
#include "database/DB.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JniUtils.h"

// Starts false. The natives below neither read nor set it, so they behave the same whatever its
// value.
bool callbackNativesRegistered = false;

// The environment parameter is unnamed because the text goes to the agent's log without any JNI
// call. An empty detail also drops the separator: "probe" with "off" logs "probe: off", while
// "probe" alone logs just "probe".
void logProfilerMessage(JNIEnv*, const ZString& message, const ZString& detail) {
    if (detail.length == 0) {
        logMessage(message);
    } else {
        logMessage(message + ": " + detail);
    }
}

namespace {

// A native whose work is not built yet: the Java caller gets a
// RuntimeException that says so.
void notAvailableYet(JNIEnv* env, const char* name) {
    // Wrapping the first piece in ZString makes the whole chain a ZString concatenation, since two
    // plain C strings cannot be added. For "getPhase" the text is "Callback.getPhase is not
    // available yet". The Java exception only becomes pending here; C++ execution goes on, which
    // is why callers with a result still return a neutral value afterwards.
    throwRuntimeException(env, ZString("Callback.") + name + " is not available yet");
}

// The boundary of every native: no C++ exception crosses into the JVM. A
// fatal error (already logged) or an allocation failure is reported with the
// native's place and raised in Java as the native assertion.
template <class R, class F>
R guarded(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    // The result passes straight through when the body returns normally, even if the body left a
    // Java exception pending. Only a C++ exception reaches the handler. Because the function is
    // noexcept, an exception thrown by the handler itself would end the process through
    // std::terminate and not unwind into the JVM.
    try {
        return body();
    } catch (...) {
        // Reporting comes first, so the log has the place even if raising the Java exception runs
        // into trouble. The line argument is only an identifying number handed to the report; it
        // does not influence control flow.
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

// The form for natives without a result. The two overloads are told apart by their argument count:
// three arguments select this one, four select the one with a neutral value.
template <class F>
void guarded(JNIEnv* env, i32 line, F&& body) noexcept {
    try {
        body();
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
}

// captureSnapshot and writeTables: an allocation failure becomes "db::oome".
template <class R, class F>
R boundaryWithDbOome(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    // The order of the handlers matters: the specific one must stand before the catch-all, which
    // C++ accepts only in last place. Catching by reference to the base class also takes
    // std::bad_array_new_length, so an impossible array size counts as an allocation failure too.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kCoreNativesSource, line);
        throwDbOome(env);
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

// Same mapping as above for a native without a result; the pending Java exception is then the
// caller's only sign of the failure.
template <class F>
void boundaryWithDbOome(JNIEnv* env, i32 line, F&& body) noexcept {
    try {
        body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kCoreNativesSource, line);
        throwDbOome(env);
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
}

// getEventTableDescription and setMinimumRecordedLastingEventTime: an
// allocation failure is only reported.
template <class R, class F>
R boundaryReportingOome(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    // After an allocation failure no Java exception is raised here, unlike in the other
    // boundaries. The Java caller simply receives the neutral value, so it must be a value that
    // the caller can cope with as an ordinary answer. Other C++ exceptions still become the native
    // assertion.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kCoreNativesSource, line);
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

// With no result and no Java exception, an allocation failure is invisible to the Java caller: the
// call returns normally and only the report tells of it.
template <class F>
void boundaryReportingOome(JNIEnv* env, i32 line, F&& body) noexcept {
    try {
        body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kCoreNativesSource, line);
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
}

}  // namespace

extern "C" {

// The JVM can find a native by its name: "Java_", the class name with underscores for dots, then
// the method name. The surrounding extern "C" keeps C++ from mangling it. The unnamed jclass is
// the Callback class itself, which JNI passes to static natives in place of an object; arg0 is the
// first Java parameter. The number 1 is this native's position in CallbackNativesTable, counted
// from 1, and most natives follow that scheme.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_addProbePath(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 1, [&] { notAvailableYet(env, "addProbePath"); });
}

// The jlong is the "J" of the table's descriptor "(Ljava/lang/String;J)V". The table casts the
// function to void*, so the compiler cannot notice when the two no longer agree.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_addSnapshotInfo(JNIEnv* env, jclass, jstring arg0, jlong arg1) {
    guarded(env, 2, [&] { notAvailableYet(env, "addSnapshotInfo"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_advanceGeneration(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 3, [&] { notAvailableYet(env, "advanceGeneration"); });
}

// The result type is spelled out because nullptr as the neutral value would otherwise make R
// std::nullptr_t, to which the jobject from the body does not convert.
JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_callObjectMethod0(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jobject>(env, 4, nullptr, [&]() -> jobject { notAvailableYet(env, "callObjectMethod0"); return nullptr; });
}

// Takes the parameters of callObjectMethod0 and one more object at the end. The digit belongs to
// the Java name; as no two natives here share a name, the short JNI names without a signature
// suffix are enough.
JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_callObjectMethod1(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2, jobject arg3) {
    return guarded<jobject>(env, 5, nullptr, [&]() -> jobject { notAvailableYet(env, "callObjectMethod1"); return nullptr; });
}

// An allocation failure reaches Java as "db::oome" and not as the native assertion, so the caller
// can tell the two apart. The reported place is 765, not the table position 6; a search in the log
// has to use the number given here.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_captureSnapshot(JNIEnv* env, jclass, jstring arg0, jint arg1, jlong arg2) {
    return boundaryWithDbOome<jstring>(env, 765, nullptr, [&]() -> jstring { notAvailableYet(env, "captureSnapshot"); return nullptr; });
}

// A Java method without parameters still arrives with two C++ arguments, the environment and the
// class. The descriptor "()V" counts neither of them.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearAllocationData(JNIEnv* env, jclass) {
    guarded(env, 7, [&] { notAvailableYet(env, "clearAllocationData"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearCpuData(JNIEnv* env, jclass) {
    guarded(env, 8, [&] { notAvailableYet(env, "clearCpuData"); });
}

// Same descriptor as addProbePath, "(Ljava/lang/String;)V"; the place number 9 is what separates
// the two in a report of a caught exception.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearEventTables(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 9, [&] { notAvailableYet(env, "clearEventTables"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearExceptions(JNIEnv* env, jclass) {
    guarded(env, 10, [&] { notAvailableYet(env, "clearExceptions"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_clearMonitorData(JNIEnv* env, jclass) {
    guarded(env, 11, [&] { notAvailableYet(env, "clearMonitorData"); });
}

// The descriptor "(IIZLjava/lang/String;)V" fixes the order: two ints, the boolean, then the
// string. Moving the boolean changes both this signature and the table row, and Java callers with
// it.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_closeEventTableRow(JNIEnv* env, jclass, jint arg0, jint arg1, jboolean arg2, jstring arg3) {
    guarded(env, 12, [&] { notAvailableYet(env, "closeEventTableRow"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_correctUptimeMs(JNIEnv* env, jclass, jlong arg0) {
    guarded(env, 13, [&] { notAvailableYet(env, "correctUptimeMs"); });
}

// The 0 accompanies an exception, either the RuntimeException from the body or the native
// assertion from the boundary. Java throws on return and drops the value, so 0 is not an answer
// that a caller could mistake for an index.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_createEventTable(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    return guarded<jint>(env, 14, 0, [&]() -> jint { notAvailableYet(env, "createEventTable"); return 0; });
}

// One int in and one int out, "(I)I", the same shape as findPropertyRecordIndex. Neither the
// compiler nor the descriptor check would notice if the function pointers of these two rows were
// exchanged.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_createEventTableRow(JNIEnv* env, jclass, jint arg0) {
    return guarded<jint>(env, 15, 0, [&]() -> jint { notAvailableYet(env, "createEventTableRow"); return 0; });
}

// Works only once a database exists, since the marker is written under the session name held
// there. Port and type are both jint and go on in the same order; exchanging them would still
// compile.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_createMarker(JNIEnv* env, jclass, jint port, jint type) {
    guarded(env, 16, [&] {
        // The null test has to come before sessionName is read. throwRuntimeException only makes
        // the Java exception pending, so the return is what keeps the code from going on to the
        // null pointer; it leaves the lambda, and the boundary then returns to Java normally.
        if (ourDb == nullptr) {
            throwRuntimeException(env, "must run with the profiler agent");
            return;
        }
        writeMarker(port, type, ourDb->sessionName);
    });
}

// Here the explicit jlong protects the value: deduced from the literal 0, R would be int, and a
// 64-bit result of the body would be cut to 32 bits on its way through the boundary.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_createObjectMap(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 17, 0, [&]() -> jlong { notAvailableYet(env, "createObjectMap"); return 0; });
}

// Two ints and no result, "(II)V". createMarker, setMinimumRecordedLastingEventTime and
// setPropertyByRecordIndex share this descriptor, so only the name ties each row to its function.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_deleteEventTableRow(JNIEnv* env, jclass, jint arg0, jint arg1) {
    guarded(env, 18, [&] { notAvailableYet(env, "deleteEventTableRow"); });
}

// The parameter is a jlong, the type createObjectMap returns, and must stay 64 bits wide in step
// with it and with the first parameter of objectMapGet and objectMapPut.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_deleteObjectMap(JNIEnv* env, jclass, jlong arg0) {
    guarded(env, 19, [&] { notAvailableYet(env, "deleteObjectMap"); });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_dispatchLong(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jlong>(env, 20, 0, [&]() -> jlong { notAvailableYet(env, "dispatchLong"); return 0; });
}

// JNI has a single C++ type for arrays of objects. That the elements are strings is stated only in
// the descriptor, "[Ljava/lang/String;", so a body that reads elements has to cast them itself.
JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_dispatchNullable(JNIEnv* env, jclass, jstring arg0, jobjectArray arg1) {
    return guarded<jobject>(env, 21, nullptr, [&]() -> jobject { notAvailableYet(env, "dispatchNullable"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_excludeThreadFromAsyncSampling(JNIEnv* env, jclass) {
    guarded(env, 22, [&] { notAvailableYet(env, "excludeThreadFromAsyncSampling"); });
}

// In C++ jclass derives from jobject, so a class converts to an object but not the other way
// round. That is why the boundary and the lambda are typed jclass here and not jobject.
JNIEXPORT jclass JNICALL Java_com_zorvane_runtime_Callback_findLoadedClass(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jclass>(env, 23, nullptr, [&]() -> jclass { notAvailableYet(env, "findLoadedClass"); return nullptr; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_findPropertyRecordIndex(JNIEnv* env, jclass, jint arg0) {
    return guarded<jint>(env, 24, 0, [&]() -> jint { notAvailableYet(env, "findPropertyRecordIndex"); return 0; });
}

// jboolean is an 8-bit type while JNI_FALSE is a plain integer constant; naming R keeps the
// neutral value and the body's result in the type that the "Z" of the descriptor stands for.
JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_findSnapshot(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jboolean>(env, 25, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "findSnapshot"); return JNI_FALSE; });
}

// The false that comes back beside a pending exception says nothing about a collection; Java sees
// the exception first and the value is lost.
JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_forceGarbageCollectionJvmti(JNIEnv* env, jclass) {
    return guarded<jboolean>(env, 26, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "forceGarbageCollectionJvmti"); return JNI_FALSE; });
}

// Shares "()I" with getAllocationRecordingSettingsSizeLimit just below. The names are long and
// nearly alike, and the name string in the table must match the Java declaration letter for
// letter.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsRecordEach(JNIEnv* env, jclass) {
    return guarded<jint>(env, 27, 0, [&]() -> jint { notAvailableYet(env, "getAllocationRecordingSettingsRecordEach"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsSizeLimit(JNIEnv* env, jclass) {
    return guarded<jint>(env, 28, 0, [&]() -> jint { notAvailableYet(env, "getAllocationRecordingSettingsSizeLimit"); return 0; });
}

// Needs no boundary: reading a word and casting it cannot throw. The conversion to jlong is for
// Java's signed 64-bit "J". Its table position is 29, which is why that number is missing from the
// places used by the boundaries.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getCapabilities(JNIEnv* env, jclass) {
    return static_cast<jlong>(capabilityWord);
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getDatabaseStatistics(JNIEnv* env, jclass) {
    return guarded<jstring>(env, 30, nullptr, [&]() -> jstring { notAvailableYet(env, "getDatabaseStatistics"); return nullptr; });
}

// After an allocation failure the Java caller gets a null string with no exception pending, so
// null has to be expected here. Any other C++ exception still arrives as the native assertion. The
// reported place is 1226, while the table position is 31.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getEventTableDescription(JNIEnv* env, jclass, jint arg0) {
    return boundaryReportingOome<jstring>(env, 1226, nullptr, [&]() -> jstring { notAvailableYet(env, "getEventTableDescription"); return nullptr; });
}

// Returns a Java int array, "[I" in the descriptor. Null comes back only as the neutral value
// beside an exception.
JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getExitedProcesses(JNIEnv* env, jclass) {
    return guarded<jintArray>(env, 32, nullptr, [&]() -> jintArray { notAvailableYet(env, "getExitedProcesses"); return nullptr; });
}

// Class, two strings and a boolean in, a jlong out: exactly the descriptor of getMethodID. An
// exchange of the two pointers in the table would therefore pass unnoticed until the results are
// used.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getFieldId(JNIEnv* env, jclass, jclass arg0, jstring arg1, jstring arg2, jboolean arg3) {
    return guarded<jlong>(env, 33, 0, [&]() -> jlong { notAvailableYet(env, "getFieldId"); return 0; });
}

// This native and the next two take the same class, object and jlong and differ only in the
// result: "I", "J" and "Ljava/lang/Object;". A result type that disagrees with the descriptor
// would make the JVM read the return value in the wrong width or as a reference.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getFieldIntValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jint>(env, 34, 0, [&]() -> jint { notAvailableYet(env, "getFieldIntValue"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getFieldLongValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jlong>(env, 35, 0, [&]() -> jlong { notAvailableYet(env, "getFieldLongValue"); return 0; });
}

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_getFieldObjectValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2) {
    return guarded<jobject>(env, 36, nullptr, [&]() -> jobject { notAvailableYet(env, "getFieldObjectValue"); return nullptr; });
}

// Both bounds are handed to computeFreePorts unchanged and without a check here, so what an empty
// or reversed range means is decided there.
JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getFreePorts(JNIEnv* env, jclass, jint from, jint to) {
    return guarded<jintArray>(env, 37, nullptr, [&]() -> jintArray {
        // The vector lives only inside the lambda. It is filled through the pointer, copied into a
        // Java array that becomes the result, and destroyed as the lambda ends. Should either call
        // throw, unwinding destroys it as well, and the caller gets the native assertion with
        // null.
        ZVector<int> ports;
        computeFreePorts(&ports, from, to);
        return vectorToJintArray(env, &ports);
    });
}

// The "Impl" is part of the Java method's name, so it has to appear in the exported name and in
// the table string alike.
JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getFrozenThreadsImpl(JNIEnv* env, jclass, jlong arg0) {
    return guarded<jintArray>(env, 38, nullptr, [&]() -> jintArray { notAvailableYet(env, "getFrozenThreadsImpl"); return nullptr; });
}

// Spelled with a capital "ID", unlike getFieldId. JNI names are case-sensitive, and evening out
// the two spellings on the C++ side alone would break the link to the Java method.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getMethodID(JNIEnv* env, jclass, jclass arg0, jstring arg1, jstring arg2, jboolean arg3) {
    return guarded<jlong>(env, 39, 0, [&]() -> jlong { notAvailableYet(env, "getMethodID"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getNativeAllocationCounterResult(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 40, 0, [&]() -> jlong { notAvailableYet(env, "getNativeAllocationCounterResult"); return 0; });
}

// Zero is merely the neutral int that goes with an exception; the Java caller does not receive it
// as a phase.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getPhase(JNIEnv* env, jclass) {
    return guarded<jint>(env, 41, 0, [&]() -> jint { notAvailableYet(env, "getPhase"); return 0; });
}

// The result type says only "array of objects"; the table's "[Ljava/lang/String;" promises
// strings, so nothing else may be stored in the array once one is returned.
JNIEXPORT jobjectArray JNICALL Java_com_zorvane_runtime_Callback_getProbes(JNIEnv* env, jclass, jint arg0) {
    return guarded<jobjectArray>(env, 42, nullptr, [&]() -> jobjectArray { notAvailableYet(env, "getProbes"); return nullptr; });
}

// One boolean selects nothing at this level: it is the "Z" of "(Z)J". stopCpuProfiling takes the
// same single boolean but has no result.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessCpuTimeNs(JNIEnv* env, jclass, jboolean arg0) {
    return guarded<jlong>(env, 43, 0, [&]() -> jlong { notAvailableYet(env, "getProcessCpuTimeNs"); return 0; });
}

// A jlong goes in and a jint comes out, "(J)I". The two widths differ, so the parameter and the
// result must not be mixed up when the row is edited.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getProcessID(JNIEnv* env, jclass, jlong arg0) {
    return guarded<jint>(env, 44, 0, [&]() -> jint { notAvailableYet(env, "getProcessID"); return 0; });
}

// "()J" is shared with the physical-memory native that follows; their place numbers, 45 and 46,
// tell them apart in a report.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessMemoryUsage(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 45, 0, [&]() -> jlong { notAvailableYet(env, "getProcessMemoryUsage"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessPhysicalMemoryUsage(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 46, 0, [&]() -> jlong { notAvailableYet(env, "getProcessPhysicalMemoryUsage"); return 0; });
}

// Like getCapabilities, a plain read with no boundary around it, as nothing in it can throw.
// Position 47 is accordingly not used as a place number.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getStatus(JNIEnv* env, jclass) {
    return static_cast<jlong>(statusWord);
}

// String in, int out. The string reference may be null, because Java allows null for any reference
// argument; code that reads its characters has to test for that first.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getStrID(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jint>(env, 48, 0, [&]() -> jint { notAvailableYet(env, "getStrID"); return 0; });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getTelemetryPeriodMs(JNIEnv* env, jclass) {
    return guarded<jint>(env, 49, 0, [&]() -> jint { notAvailableYet(env, "getTelemetryPeriodMs"); return 0; });
}

// Carries a 64-bit result, so R is again given as jlong and not left to the int literal.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getTimeNsForTracing(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 50, 0, [&]() -> jlong { notAvailableYet(env, "getTimeNsForTracing"); return 0; });
}

// Despite the plural in the name, the result is one string and not an array: the descriptor is
// "()Ljava/lang/String;".
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_getTopEventTableNames(JNIEnv* env, jclass) {
    return guarded<jstring>(env, 51, nullptr, [&]() -> jstring { notAvailableYet(env, "getTopEventTableNames"); return nullptr; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getTotalCreatedObjectSize(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 52, 0, [&]() -> jlong { notAvailableYet(env, "getTotalCreatedObjectSize"); return 0; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getUptimeMs(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 53, 0, [&]() -> jlong { notAvailableYet(env, "getUptimeMs"); return 0; });
}

// Takes a jlong identifier, not an object reference, so the argument itself does not keep any Java
// object alive.
JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_isLiveObjectID(JNIEnv* env, jclass, jlong arg0) {
    return guarded<jboolean>(env, 54, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "isLiveObjectID"); return JNI_FALSE; });
}

// A string in and a boolean out, "(Ljava/lang/String;)Z", just like findSnapshot; again the name
// alone binds the row to the right function.
JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_isProbeOn(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jboolean>(env, 55, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "isProbeOn"); return JNI_FALSE; });
}

// Two strings of the same type: their order is fixed only by the Java declaration, and neither
// compiler nor JVM can notice an exchange.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_message(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    guarded(env, 56, [&] { notAvailableYet(env, "message"); });
}

// This native and the next two have the same descriptor, "(Ljava/lang/String;)V". The places 57,
// 58 and 59 follow the table order and must stay distinct so that a report names the right one.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToLogFile(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 57, [&] { notAvailableYet(env, "messageToLogFile"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToStderr(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 58, [&] { notAvailableYet(env, "messageToStderr"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToStdout(JNIEnv* env, jclass, jstring arg0) {
    guarded(env, 59, [&] { notAvailableYet(env, "messageToStdout"); });
}

// Three strings in a row, "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"; adding or
// removing one has to be done in the Java class, here and in the table at once.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_messageToTable(JNIEnv* env, jclass, jstring arg0, jstring arg1, jstring arg2) {
    guarded(env, 60, [&] { notAvailableYet(env, "messageToTable"); });
}

// Object references such as arg0 are local: JNI ends their validity when the native returns. Code
// that wants to keep the object longer needs a global reference.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_objectGetID(JNIEnv* env, jclass, jobject arg0) {
    return guarded<jlong>(env, 61, 0, [&]() -> jlong { notAvailableYet(env, "objectGetID"); return 0; });
}

// The jlong comes first and the object second. That order holds for objectMapPut too, which adds
// further parameters after them.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_objectMapGet(JNIEnv* env, jclass, jlong arg0, jobject arg1) {
    return guarded<jint>(env, 62, 0, [&]() -> jint { notAvailableYet(env, "objectMapGet"); return 0; });
}

// The boolean stands between two ints, "IZI" in the descriptor. C++ converts between jint and
// jboolean silently, so a wrong order in a call to a helper would compile.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_objectMapPut(JNIEnv* env, jclass, jlong arg0, jobject arg1, jint arg2, jboolean arg3, jint arg4) {
    return guarded<jint>(env, 63, 0, [&]() -> jint { notAvailableYet(env, "objectMapPut"); return 0; });
}

// No throwable is passed: the descriptor is "()V", so the native has only the environment and the
// class to work from.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_onUncaughtException(JNIEnv* env, jclass) {
    guarded(env, 64, [&] { notAvailableYet(env, "onUncaughtException"); });
}

// An array of strings comes in and a byte array goes out, "[B". The jbyteArray type is required
// here; a jobjectArray would not convert to it.
JNIEXPORT jbyteArray JNICALL Java_com_zorvane_runtime_Callback_patchTemplateClass(JNIEnv* env, jclass, jobjectArray arg0) {
    return guarded<jbyteArray>(env, 65, nullptr, [&]() -> jbyteArray { notAvailableYet(env, "patchTemplateClass"); return nullptr; });
}

// Although arg0 has the same C++ type as in registerProbesByName, the descriptor "[[B" makes it an
// array of byte arrays. Its elements have to be treated as jbyteArray, and reading them as strings
// would be wrong.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_registerProbesByBytecode(JNIEnv* env, jclass, jobjectArray arg0, jboolean arg1, jboolean arg2) {
    return guarded<jstring>(env, 66, nullptr, [&]() -> jstring { notAvailableYet(env, "registerProbesByBytecode"); return nullptr; });
}

// Here the elements are strings, "[Ljava/lang/String;". As the C++ signature does not show the
// difference from the native above, the table row is the place to look it up.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_registerProbesByName(JNIEnv* env, jclass, jobjectArray arg0) {
    return guarded<jstring>(env, 67, nullptr, [&]() -> jstring { notAvailableYet(env, "registerProbesByName"); return nullptr; });
}

// The jlong stands before the jint, "(JI)V". Writing "IJ" in the table would describe a Java
// method that does not match.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_registerProcessExitListener(JNIEnv* env, jclass, jlong arg0, jint arg1) {
    guarded(env, 68, [&] { notAvailableYet(env, "registerProcessExitListener"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_retransformClassesLoadedBeforeAgentAttached(JNIEnv* env, jclass) {
    guarded(env, 69, [&] { notAvailableYet(env, "retransformClassesLoadedBeforeAgentAttached"); });
}

// The three column setters begin with the same three ints and differ in the last parameter: jint
// here, then jlong, then jstring. The descriptors end in "I", "J" and the string type to match.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableInt32Column(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jint arg3) {
    guarded(env, 70, [&] { notAvailableYet(env, "setEventTableInt32Column"); });
}

// The value is 64 bits wide; taking it as jint here would drop the upper half without any error
// from the table's cast.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableLongColumn(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jlong arg3) {
    guarded(env, 71, [&] { notAvailableYet(env, "setEventTableLongColumn"); });
}

// Unlike in the two setters above, the value is a reference, so null is a possible argument from
// Java.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setEventTableStringColumn(JNIEnv* env, jclass, jint arg0, jint arg1, jint arg2, jstring arg3) {
    guarded(env, 72, [&] { notAvailableYet(env, "setEventTableStringColumn"); });
}

// Has the parameters of getFieldObjectValue and one more object, which are also those of
// callObjectMethod1; only the "V" result separates its descriptor from the latter.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setFieldObjectValue(JNIEnv* env, jclass, jclass arg0, jobject arg1, jlong arg2, jobject arg3) {
    guarded(env, 73, [&] { notAvailableYet(env, "setFieldObjectValue"); });
}

// An allocation failure is only reported, so Java code after the call runs on as if it had
// succeeded. The place is 1262 in the report, not the table position 74.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setMinimumRecordedLastingEventTime(JNIEnv* env, jclass, jint arg0, jint arg1) {
    boundaryReportingOome(env, 1262, [&] { notAvailableYet(env, "setMinimumRecordedLastingEventTime"); });
}

// Takes a string array and an int array. JNI does not tie their lengths together, so code that
// walks both must not take the length of one for the other.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_setProbeActivityModes(JNIEnv* env, jclass, jobjectArray arg0, jintArray arg1) {
    return guarded<jstring>(env, 75, nullptr, [&]() -> jstring { notAvailableYet(env, "setProbeActivityModes"); return nullptr; });
}

// Returns an int although its name suggests a plain setter: the descriptor ends in "I", and the
// Java side has to declare that result.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_setProperty(JNIEnv* env, jclass, jstring arg0, jstring arg1) {
    return guarded<jint>(env, 76, 0, [&]() -> jint { notAvailableYet(env, "setProperty"); return 0; });
}

// Works with two ints where setProperty takes two strings; it is a Java method with its own name,
// not an overload.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setPropertyByRecordIndex(JNIEnv* env, jclass, jint arg0, jint arg1) {
    guarded(env, 77, [&] { notAvailableYet(env, "setPropertyByRecordIndex"); });
}

// No thread is passed in, as the descriptor is "()Z". The JNIEnv belongs to the calling thread and
// may not be handed to another one.
JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_shouldSkipThread(JNIEnv* env, jclass) {
    return guarded<jboolean>(env, 78, JNI_FALSE, [&]() -> jboolean { notAvailableYet(env, "shouldSkipThread"); return JNI_FALSE; });
}

// Two ints, a jlong and a string in, a string out. The null given as the neutral value goes
// together with an exception, so it is not by itself a sign of success.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startAllocationRecording(JNIEnv* env, jclass, jint arg0, jint arg1, jlong arg2, jstring arg3) {
    return guarded<jstring>(env, 79, nullptr, [&]() -> jstring { notAvailableYet(env, "startAllocationRecording"); return nullptr; });
}

// The same last two parameters and the same string result as startAllocationRecording, but without
// the leading ints: "(JLjava/lang/String;)Ljava/lang/String;".
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startCpuProfiling(JNIEnv* env, jclass, jlong arg0, jstring arg1) {
    return guarded<jstring>(env, 80, nullptr, [&]() -> jstring { notAvailableYet(env, "startCpuProfiling"); return nullptr; });
}

// Has no result, while startMonitorProfiling returns a string; a failure here can reach Java only
// as an exception.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_startExceptionProfiling(JNIEnv* env, jclass) {
    guarded(env, 81, [&] { notAvailableYet(env, "startExceptionProfiling"); });
}

// The string result makes this the four-argument boundary with an explicit type, in contrast to
// the native before it.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_startMonitorProfiling(JNIEnv* env, jclass) {
    return guarded<jstring>(env, 82, nullptr, [&]() -> jstring { notAvailableYet(env, "startMonitorProfiling"); return nullptr; });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_startStackTelemetry(JNIEnv* env, jclass) {
    guarded(env, 83, [&] { notAvailableYet(env, "startStackTelemetry"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopAllocationRecording(JNIEnv* env, jclass) {
    guarded(env, 84, [&] { notAvailableYet(env, "stopAllocationRecording"); });
}

// The only one of the stop natives with a parameter, so its row reads "(Z)V" where the others have
// "()V".
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopCpuProfiling(JNIEnv* env, jclass, jboolean arg0) {
    guarded(env, 85, [&] { notAvailableYet(env, "stopCpuProfiling"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopExceptionProfiling(JNIEnv* env, jclass) {
    guarded(env, 86, [&] { notAvailableYet(env, "stopExceptionProfiling"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopMonitorProfiling(JNIEnv* env, jclass) {
    guarded(env, 87, [&] { notAvailableYet(env, "stopMonitorProfiling"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_stopStackTelemetry(JNIEnv* env, jclass) {
    guarded(env, 88, [&] { notAvailableYet(env, "stopStackTelemetry"); });
}

// Four int arrays of the same type, "([I[I[I[I)V". Nothing but their order distinguishes them, and
// an exchange would go unnoticed at compile time and at registration.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_storeTelemetryRecord(JNIEnv* env, jclass, jintArray arg0, jintArray arg1, jintArray arg2, jintArray arg3) {
    guarded(env, 89, [&] { notAvailableYet(env, "storeTelemetryRecord"); });
}

// The argument is a class, not an exception object. A Java exception raised in a native stays
// pending until the native returns, and until then most other JNI calls are not allowed.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_throwException(JNIEnv* env, jclass, jclass arg0) {
    guarded(env, 90, [&] { notAvailableYet(env, "throwException"); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_unregisterProbes(JNIEnv* env, jclass, jobjectArray arg0) {
    guarded(env, 91, [&] { notAvailableYet(env, "unregisterProbes"); });
}

// A string in and a string out; as with the other string results, null is the neutral value that
// accompanies an exception.
JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_validateMethodPattern(JNIEnv* env, jclass, jstring arg0) {
    return guarded<jstring>(env, 92, nullptr, [&]() -> jstring { notAvailableYet(env, "validateMethodPattern"); return nullptr; });
}

// Uses the boundary without a result, so an allocation failure shows up in Java only as
// "db::oome". It is reported with place 1042, while the table position is 93.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_writeTables(JNIEnv* env, jclass, jint arg0, jint arg1, jintArray arg2) {
    boundaryWithDbOome(env, 1042, [&] { notAvailableYet(env, "writeTables"); });
}

// The last parameter is a jshort, "S" in the descriptor and the only one in the table. Widening it
// to jint here without changing the Java declaration and the row would break the agreement between
// them.
JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_zorInit0(JNIEnv* env, jclass, jobject arg0, jint arg1, jint arg2, jshort arg3) {
    return guarded<jint>(env, 94, 0, [&]() -> jint { notAvailableYet(env, "zorInit0"); return 0; });
}

// Returns a jlong, the same type as the second parameter of zorMethodExit0; changing the width of
// one without the other would leave the pair out of step.
JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_zorMethodEntry0(JNIEnv* env, jclass, jint arg0) {
    return guarded<jlong>(env, 95, 0, [&]() -> jlong { notAvailableYet(env, "zorMethodEntry0"); return 0; });
}

// The int comes first, as in zorMethodEntry0 and zorMethodLine0, and the jlong follows it:
// "(IJ)V".
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_zorMethodExit0(JNIEnv* env, jclass, jint arg0, jlong arg1) {
    guarded(env, 96, [&] { notAvailableYet(env, "zorMethodExit0"); });
}

// Carries 97, the last place number, equal to the number of rows in the table below.
JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_zorMethodLine0(JNIEnv* env, jclass, jint arg0) {
    guarded(env, 97, [&] { notAvailableYet(env, "zorMethodLine0"); });
}
}  // extern "C"

// Each row gives JNI the Java name, the descriptor and the function. The casts to char* exist
// because JNINativeMethod has non-const string fields; the literals must not be written to.
// Casting to void* switches off type checking, so a wrong descriptor or pointer shows up only at
// run time. The rows stand in alphabetical order, and inserting one shifts the positions that the
// boundaries use as place numbers. If CallbackNativesCount is larger than the number of rows, the
// rest is filled with null entries; if it is smaller, the code does not compile.
const JNINativeMethod CallbackNativesTable[CallbackNativesCount] = {
    {const_cast<char*>("addProbePath"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_addProbePath)},
    {const_cast<char*>("addSnapshotInfo"), const_cast<char*>("(Ljava/lang/String;J)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_addSnapshotInfo)},
    {const_cast<char*>("advanceGeneration"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_advanceGeneration)},
    {const_cast<char*>("callObjectMethod0"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/Object;J)Ljava/lang/Object;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_callObjectMethod0)},
    {const_cast<char*>("callObjectMethod1"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/Object;JLjava/lang/Object;)Ljava/lang/Object;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_callObjectMethod1)},
    {const_cast<char*>("captureSnapshot"), const_cast<char*>("(Ljava/lang/String;IJ)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_captureSnapshot)},
    {const_cast<char*>("clearAllocationData"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_clearAllocationData)},
    {const_cast<char*>("clearCpuData"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_clearCpuData)},
    {const_cast<char*>("clearEventTables"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_clearEventTables)},
    {const_cast<char*>("clearExceptions"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_clearExceptions)},
    {const_cast<char*>("clearMonitorData"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_clearMonitorData)},
    {const_cast<char*>("closeEventTableRow"), const_cast<char*>("(IIZLjava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_closeEventTableRow)},
    {const_cast<char*>("correctUptimeMs"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_correctUptimeMs)},
    {const_cast<char*>("createEventTable"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_createEventTable)},
    {const_cast<char*>("createEventTableRow"), const_cast<char*>("(I)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_createEventTableRow)},
    {const_cast<char*>("createMarker"), const_cast<char*>("(II)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_createMarker)},
    {const_cast<char*>("createObjectMap"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_createObjectMap)},
    {const_cast<char*>("deleteEventTableRow"), const_cast<char*>("(II)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_deleteEventTableRow)},
    {const_cast<char*>("deleteObjectMap"), const_cast<char*>("(J)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_deleteObjectMap)},
    {const_cast<char*>("dispatchLong"), const_cast<char*>("(Ljava/lang/String;)J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_dispatchLong)},
    {const_cast<char*>("dispatchNullable"), const_cast<char*>("(Ljava/lang/String;[Ljava/lang/String;)Ljava/lang/Object;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_dispatchNullable)},
    {const_cast<char*>("excludeThreadFromAsyncSampling"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_excludeThreadFromAsyncSampling)},
    {const_cast<char*>("findLoadedClass"), const_cast<char*>("(Ljava/lang/String;)Ljava/lang/Class;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_findLoadedClass)},
    {const_cast<char*>("findPropertyRecordIndex"), const_cast<char*>("(I)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_findPropertyRecordIndex)},
    {const_cast<char*>("findSnapshot"), const_cast<char*>("(Ljava/lang/String;)Z"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_findSnapshot)},
    {const_cast<char*>("forceGarbageCollectionJvmti"), const_cast<char*>("()Z"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_forceGarbageCollectionJvmti)},
    {const_cast<char*>("getAllocationRecordingSettingsRecordEach"), const_cast<char*>("()I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsRecordEach)},
    {const_cast<char*>("getAllocationRecordingSettingsSizeLimit"), const_cast<char*>("()I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getAllocationRecordingSettingsSizeLimit)},
    {const_cast<char*>("getCapabilities"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getCapabilities)},
    {const_cast<char*>("getDatabaseStatistics"), const_cast<char*>("()Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getDatabaseStatistics)},
    {const_cast<char*>("getEventTableDescription"), const_cast<char*>("(I)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getEventTableDescription)},
    {const_cast<char*>("getExitedProcesses"), const_cast<char*>("()[I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getExitedProcesses)},
    {const_cast<char*>("getFieldId"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/String;Ljava/lang/String;Z)J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getFieldId)},
    {const_cast<char*>("getFieldIntValue"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/Object;J)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getFieldIntValue)},
    {const_cast<char*>("getFieldLongValue"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/Object;J)J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getFieldLongValue)},
    {const_cast<char*>("getFieldObjectValue"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/Object;J)Ljava/lang/Object;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getFieldObjectValue)},
    {const_cast<char*>("getFreePorts"), const_cast<char*>("(II)[I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getFreePorts)},
    {const_cast<char*>("getFrozenThreadsImpl"), const_cast<char*>("(J)[I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getFrozenThreadsImpl)},
    {const_cast<char*>("getMethodID"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/String;Ljava/lang/String;Z)J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getMethodID)},
    {const_cast<char*>("getNativeAllocationCounterResult"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getNativeAllocationCounterResult)},
    {const_cast<char*>("getPhase"), const_cast<char*>("()I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getPhase)},
    {const_cast<char*>("getProbes"), const_cast<char*>("(I)[Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getProbes)},
    {const_cast<char*>("getProcessCpuTimeNs"), const_cast<char*>("(Z)J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getProcessCpuTimeNs)},
    {const_cast<char*>("getProcessID"), const_cast<char*>("(J)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getProcessID)},
    {const_cast<char*>("getProcessMemoryUsage"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getProcessMemoryUsage)},
    {const_cast<char*>("getProcessPhysicalMemoryUsage"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getProcessPhysicalMemoryUsage)},
    {const_cast<char*>("getStatus"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getStatus)},
    {const_cast<char*>("getStrID"), const_cast<char*>("(Ljava/lang/String;)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getStrID)},
    {const_cast<char*>("getTelemetryPeriodMs"), const_cast<char*>("()I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getTelemetryPeriodMs)},
    {const_cast<char*>("getTimeNsForTracing"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getTimeNsForTracing)},
    {const_cast<char*>("getTopEventTableNames"), const_cast<char*>("()Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getTopEventTableNames)},
    {const_cast<char*>("getTotalCreatedObjectSize"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getTotalCreatedObjectSize)},
    {const_cast<char*>("getUptimeMs"), const_cast<char*>("()J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_getUptimeMs)},
    {const_cast<char*>("isLiveObjectID"), const_cast<char*>("(J)Z"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_isLiveObjectID)},
    {const_cast<char*>("isProbeOn"), const_cast<char*>("(Ljava/lang/String;)Z"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_isProbeOn)},
    {const_cast<char*>("message"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_message)},
    {const_cast<char*>("messageToLogFile"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_messageToLogFile)},
    {const_cast<char*>("messageToStderr"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_messageToStderr)},
    {const_cast<char*>("messageToStdout"), const_cast<char*>("(Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_messageToStdout)},
    {const_cast<char*>("messageToTable"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_messageToTable)},
    {const_cast<char*>("objectGetID"), const_cast<char*>("(Ljava/lang/Object;)J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_objectGetID)},
    {const_cast<char*>("objectMapGet"), const_cast<char*>("(JLjava/lang/Object;)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_objectMapGet)},
    {const_cast<char*>("objectMapPut"), const_cast<char*>("(JLjava/lang/Object;IZI)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_objectMapPut)},
    {const_cast<char*>("onUncaughtException"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_onUncaughtException)},
    {const_cast<char*>("patchTemplateClass"), const_cast<char*>("([Ljava/lang/String;)[B"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_patchTemplateClass)},
    {const_cast<char*>("registerProbesByBytecode"), const_cast<char*>("([[BZZ)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_registerProbesByBytecode)},
    {const_cast<char*>("registerProbesByName"), const_cast<char*>("([Ljava/lang/String;)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_registerProbesByName)},
    {const_cast<char*>("registerProcessExitListener"), const_cast<char*>("(JI)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_registerProcessExitListener)},
    {const_cast<char*>("retransformClassesLoadedBeforeAgentAttached"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_retransformClassesLoadedBeforeAgentAttached)},
    {const_cast<char*>("setEventTableInt32Column"), const_cast<char*>("(IIII)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setEventTableInt32Column)},
    {const_cast<char*>("setEventTableLongColumn"), const_cast<char*>("(IIIJ)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setEventTableLongColumn)},
    {const_cast<char*>("setEventTableStringColumn"), const_cast<char*>("(IIILjava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setEventTableStringColumn)},
    {const_cast<char*>("setFieldObjectValue"), const_cast<char*>("(Ljava/lang/Class;Ljava/lang/Object;JLjava/lang/Object;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setFieldObjectValue)},
    {const_cast<char*>("setMinimumRecordedLastingEventTime"), const_cast<char*>("(II)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setMinimumRecordedLastingEventTime)},
    {const_cast<char*>("setProbeActivityModes"), const_cast<char*>("([Ljava/lang/String;[I)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setProbeActivityModes)},
    {const_cast<char*>("setProperty"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setProperty)},
    {const_cast<char*>("setPropertyByRecordIndex"), const_cast<char*>("(II)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_setPropertyByRecordIndex)},
    {const_cast<char*>("shouldSkipThread"), const_cast<char*>("()Z"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_shouldSkipThread)},
    {const_cast<char*>("startAllocationRecording"), const_cast<char*>("(IIJLjava/lang/String;)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_startAllocationRecording)},
    {const_cast<char*>("startCpuProfiling"), const_cast<char*>("(JLjava/lang/String;)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_startCpuProfiling)},
    {const_cast<char*>("startExceptionProfiling"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_startExceptionProfiling)},
    {const_cast<char*>("startMonitorProfiling"), const_cast<char*>("()Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_startMonitorProfiling)},
    {const_cast<char*>("startStackTelemetry"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_startStackTelemetry)},
    {const_cast<char*>("stopAllocationRecording"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_stopAllocationRecording)},
    {const_cast<char*>("stopCpuProfiling"), const_cast<char*>("(Z)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_stopCpuProfiling)},
    {const_cast<char*>("stopExceptionProfiling"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_stopExceptionProfiling)},
    {const_cast<char*>("stopMonitorProfiling"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_stopMonitorProfiling)},
    {const_cast<char*>("stopStackTelemetry"), const_cast<char*>("()V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_stopStackTelemetry)},
    {const_cast<char*>("storeTelemetryRecord"), const_cast<char*>("([I[I[I[I)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_storeTelemetryRecord)},
    {const_cast<char*>("throwException"), const_cast<char*>("(Ljava/lang/Class;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_throwException)},
    {const_cast<char*>("unregisterProbes"), const_cast<char*>("([Ljava/lang/String;)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_unregisterProbes)},
    {const_cast<char*>("validateMethodPattern"), const_cast<char*>("(Ljava/lang/String;)Ljava/lang/String;"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_validateMethodPattern)},
    {const_cast<char*>("writeTables"), const_cast<char*>("(II[I)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_writeTables)},
    {const_cast<char*>("zorInit0"), const_cast<char*>("(Ljava/lang/Object;IIS)I"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_zorInit0)},
    {const_cast<char*>("zorMethodEntry0"), const_cast<char*>("(I)J"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_zorMethodEntry0)},
    {const_cast<char*>("zorMethodExit0"), const_cast<char*>("(IJ)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_zorMethodExit0)},
    {const_cast<char*>("zorMethodLine0"), const_cast<char*>("(I)V"), reinterpret_cast<void*>(&Java_com_zorvane_runtime_Callback_zorMethodLine0)},
};
