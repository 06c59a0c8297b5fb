// Dispatch and utility natives: processes, clocks, reflection, environment and class lookup.
#include <jvmti.h>

#include <cstring>

#include "core/BcAgent.h"
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "core/MarkersOnSharedMemory.h"
#include "core/ReflectionIds.h"
#include "database/Clear.h"
#include "database/DB.h"
#include "database/ThreadInfo.h"
#include "foundation/CriticalSection.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/WinSystem.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"
// The process-owner key answers with the tool natives' owner lookup.
#include "foundation/ProcessInfo.h"

using namespace corenatives;

namespace {

// ---- dispatchLong

struct LongKey {
    const char* key;
    // A lambda with no capture converts to a plain function pointer, so a row can work only from
    // globals and free functions. That keeps the table constant and lets dispatchLong call the
    // answer with no context.
    jlong (*answer)();
};

// Rows are tried from top to bottom and the first equal key answers. The two integer options pass
// -1 as their fallback, which lets Java tell an unset option from a configured 0, while the two
// flags answer 1 or 0. A new key needs only a new row here, since dispatchLong holds no key names
// of its own.
const LongKey kLongKeys[] = {
    {"d_getSystemCpuTimeNs", [] { return static_cast<jlong>(getSystemCpuTimeNs(false)); }},
    {"d_getPid", [] { return static_cast<jlong>(getProcessId()); }},
    {"_socket_timeout_ms", [] { return static_cast<jlong>(ourOptions.getInternalInt("_socket_timeout_ms", -1)); }},
    {"_tele_sample_threshold_ms",
     [] { return static_cast<jlong>(ourOptions.getInternalInt("_tele_sample_threshold_ms", -1)); }},
    {"_no_http", [] { return static_cast<jlong>(ourOptions.hasInternalOption("_no_http") ? 1 : 0); }},
    {"_no_gc_pause_counter",
     [] { return static_cast<jlong>(ourOptions.hasInternalOption("_no_gc_pause_counter") ? 1 : 0); }},
};

// Raising a Java exception through JNI does not unwind the native code, so the callers return
// right after this call. For the key "abc" the message reads: unexpected dispatch key 'abc'.
void refuseKey(JNIEnv* env, const ZString& key) {
    throwRuntimeException(env, ZString("unexpected dispatch key '") + key + "'");
}

// ---- dispatchNullable

struct NullableKey {
    const char* key;
    // The number of arguments the key needs (the first one a name that must
    // not be empty), and the refusal of any other count; -1: arguments are
    // not read.
    i32 argumentCount;
    // May be null only in rows whose count is -1, because dispatchNullable reads it solely after a
    // count mismatch.
    const char* countRefusal;
    // In a row with count -1 the vector arrives empty even if Java passed arguments, so such an
    // answer must not index it. A row with a count can rely on exactly that many entries.
    jobject (*answer)(JNIEnv* env, const ZVector<ZString>& args);
};

jobject stringArray(JNIEnv* env, ZVector<ZString>& values) { return vectorToJstringArray(env, &values); }

// Several rows are commands rather than queries: clearing charts, both tool-options rows and
// d_set_env return null when they have done their work. Null is therefore no sign of failure, and
// a refusal reaches Java as an exception.
const NullableKey kNullableKeys[] = {
    {"d_command_line", -1, nullptr,
     [](JNIEnv* env, const ZVector<ZString>&) -> jobject {
         ZVector<ZString> args;
         getOwnCommandLine(args);
         return stringArray(env, args);
     }},
    {"d_process_owner", -1, nullptr,
     [](JNIEnv* env, const ZVector<ZString>&) -> jobject {
         return newStringUtf(env, getProcessOwnerName(getProcessId()));
     }},
    {"d_clear_charts", -1, nullptr,
     [](JNIEnv* env, const ZVector<ZString>&) -> jobject {
         // Tested before the lock is taken, so without the agent neither the charts nor the
         // message channel is touched.
         if (!agentPresent(env)) return nullptr;
         {
             // The inner block ends the lock's life before the message is logged, so ourLock
             // covers the clearing alone. The lock object is also passed on, which ties the
             // clearing call to a lock held by its caller.
             ScopedLock lock(&ourLock, "CoreNatives:2095");
             clearTelemetryCharts(lock);
         }
         logProfilerMessage(env, "Telemetry charts cleared", ZString());
         return nullptr;
     }},
    {"d_get_platform", -1, nullptr,
     [](JNIEnv* env, const ZVector<ZString>&) -> jobject { return newStringUtf(env, getPlatformName()); }},
    {"d_getHostName", -1, nullptr,
     [](JNIEnv* env, const ZVector<ZString>&) -> jobject { return newStringUtf(env, getHostName()); }},
    {"d_bc_env_keys_and_values", -1, nullptr,
     [](JNIEnv* env, const ZVector<ZString>&) -> jobject {
         ZVector<ZString> pairs;
         bcEnvKeysAndValues(pairs);
         return stringArray(env, pairs);
     }},
    {"d_setJavaToolOptionsWithAgent", -1, nullptr,
     [](JNIEnv*, const ZVector<ZString>&) -> jobject {
         setJavaToolOptionsWithAgent();
         return nullptr;
     }},
    {"d_setJavaToolOptionsWithoutAgent", -1, nullptr,
     [](JNIEnv*, const ZVector<ZString>&) -> jobject {
         setJavaToolOptionsWithoutAgent();
         return nullptr;
     }},
    {"d_get_env", 1, "expected: key",
     [](JNIEnv* env, const ZVector<ZString>& args) -> jobject {
         // Indexing is allowed here because dispatchNullable has already verified one argument
         // with a length above zero.
         return newStringUtf(env, getEnvironmentVariable(args.get(0).text));
     }},
    {"d_set_env", 2, "expected: key value",
     [](JNIEnv*, const ZVector<ZString>& args) -> jobject {
         // Only the name was tested for being empty. Arguments "A" and "" pass, as the count is 2
         // and the first length is 1, so an empty value gets as far as this call.
         z_setenv(args.get(0).text, args.get(1).text);
         return nullptr;
     }},
};

// ---- reflection

// JNI has no answer for these but a crash: they become Java exceptions.
bool refuseNullClass(JNIEnv* env, jclass c) {
    // All the refuse helpers share this convention: true means that the call must not go on and
    // the caller has to return at once, false means that the check passed.
    if (c != nullptr) return false;
    throwJavaException(env, "java/lang/NullPointerException", ZString("class is null"));
    return true;
}

bool refuseZeroId(JNIEnv* env, jlong id, const char* what) {
    // Zero is also what memberId returns when it refuses, so an id kept from a failed lookup is
    // stopped here instead of being turned into a null id for JNI.
    if (id != 0) return false;
    throwJavaException(env, "java/lang/IllegalArgumentException", ZString(what) + " id is 0");
    return true;
}

bool refuseNullText(JNIEnv* env, jstring text, const char* what) {
    if (text != nullptr) return false;
    throwJavaException(env, "java/lang/NullPointerException", ZString(what) + " is null");
    return true;
}

// Java carries the opaque JNI id as a 64-bit number. The step through intptr_t first brings it to
// pointer width, so the reinterpret_cast is between types of the same size on 32-bit builds too.
jfieldID fieldOf(jlong id) { return reinterpret_cast<jfieldID>(static_cast<intptr_t>(id)); }
jmethodID methodOf(jlong id) { return reinterpret_cast<jmethodID>(static_cast<intptr_t>(id)); }

// The lookup of a member: the class, its name and signature must be given.
template <class Lookup>
jlong memberId(JNIEnv* env, jclass c, jstring name, jstring signature, Lookup lookup) {
    // The short circuit stops at the first missing value, so only one exception is raised. With
    // both class and name null, Java sees "class is null" and the name is not examined.
    if (refuseNullClass(env, c) || refuseNullText(env, name, "name") || refuseNullText(env, signature, "signature")) {
        return 0;
    }
    // Both texts are locals that outlive the lookup call but not this function, so a lookup may
    // use the two pointers only while it runs.
    ZString nameText = jstringToUtf(env, name);
    ZString signatureText = jstringToUtf(env, signature);
    return lookup(nameText.text, signatureText.text);
}

// A field read: of o when it is given, else the static field of c; only a
// use that fits the field gets to JNI.
template <class R, class Instance, class Static>
R fieldValue(JNIEnv* env, jclass c, jobject o, jlong field, reflection::FieldUse use, Instance instance,
             Static statics) {
    // The zero test comes first because checkFieldUse and both accessors work with the id itself.
    // Every refusal returns R(), which is 0 for the numeric reads and null for the object read.
    if (refuseZeroId(env, field, "field")) return R();
    // The class is required only for a static read. With an object given, c may be null, and it is
    // still passed to checkFieldUse as it came.
    if (o == nullptr && refuseNullClass(env, c)) return R();
    // The last argument is null because a read has no value to store; setFieldObjectValue passes
    // its value in that place. JNI itself does not verify that an id fits the object, the class or
    // the accessor's type, so this check has to precede the accessors.
    if (!reflection::checkFieldUse(env, c, o, field, use, nullptr)) return R();
    if (o != nullptr) return instance(o, fieldOf(field));
    return statics(c, fieldOf(field));
}

// A method call: on o when it is given, else the static method of c; only
// a call that fits the method gets to JNI.
bool refuseCall(JNIEnv* env, jclass c, jobject o, jlong method, i32 argumentCount, jobject argument) {
    // The same order as in fieldValue: the id, then the class if there is no object, then the fit
    // of the call. Later checks can rely on the earlier ones.
    if (refuseZeroId(env, method, "method")) return true;
    if (o == nullptr && refuseNullClass(env, c)) return true;
    // checkMethodCall answers true for a call that fits, so the result is negated to keep the
    // meaning of the refuse helpers, where true stops the caller.
    return !reflection::checkMethodCall(env, c, o, method, argumentCount, argument);
}

bool refuseWithoutJvmti(JNIEnv* env) {
    // mainEnv is the JVMTI environment that the callers use right after this check, so the test
    // must stay ahead of their first call through it.
    if (mainEnv != nullptr) return false;
    throwRuntimeException(env, "must run with the profiler agent");
    return true;
}

// Frees the class array of GetLoadedClasses on every way out.
struct LoadedClasses {
    jint count = 0;
    // Starts as null so that the destructor has nothing to free if GetLoadedClasses did not fill
    // it in. The struct owns the array only; the local references inside it are released by
    // findLoadedClass.
    jclass* classes = nullptr;
    ~LoadedClasses() {
        if (classes != nullptr) jvmtiDeallocate(classes);
    }
};

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_callObjectMethod0(JNIEnv* env, jclass, jclass c, jobject o,
                                                                              jlong method) {
    return guarded<jobject>(env, 4, nullptr, [&]() -> jobject {
        if (refuseCall(env, c, o, method, 0, nullptr)) return nullptr;
        // The object decides the kind of call: when both o and c are given, the static branch is
        // not reached. A static method therefore has to be called with o null.
        if (o != nullptr) return env->CallObjectMethod(o, methodOf(method));
        return env->CallStaticObjectMethod(c, methodOf(method));
    });
}

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_callObjectMethod1(JNIEnv* env, jclass, jclass c, jobject o,
                                                                              jlong method, jobject argument) {
    return guarded<jobject>(env, 5, nullptr, [&]() -> jobject {
        // CallObjectMethod takes its arguments as C varargs, with no check of their number or
        // type. The count of 1 and the argument are therefore compared with the method before the
        // call is made.
        if (refuseCall(env, c, o, method, 1, argument)) return nullptr;
        if (o != nullptr) return env->CallObjectMethod(o, methodOf(method), argument);
        return env->CallStaticObjectMethod(c, methodOf(method), argument);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_correctUptimeMs(JNIEnv* env, jclass, jlong etalonMs) {
    guarded(env, 13, [&] {
        ScopedLock lock(&ourLock, "CoreNatives:13");
        correctUptime(etalonMs);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_createMarker(JNIEnv* env, jclass, jint port, jint type) {
    guarded(env, 16, [&] {
        // ourDb is dereferenced on the next line for the session name, so this check has to come
        // first.
        if (!agentPresent(env)) return;
        writeMarker(port, type, ourDb->sessionName);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_dispatchLong(JNIEnv* env, jclass, jstring keyString) {
    return guarded<jlong>(env, 20, 0, [&]() -> jlong {
        ZString key = jstringToUtf(env, keyString);
        // A linear search by exact text. The key "_no_http" fails four comparisons, matches the
        // fifth row and yields 1 if the option is set, else 0.
        for (const LongKey& k : kLongKeys) {
            if (key.equals(k.key)) return k.answer();
        }
        refuseKey(env, key);
        // Zero is also a valid answer, for example for an unset flag, so only the pending
        // exception marks an unknown key.
        return 0;
    });
}

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_dispatchNullable(JNIEnv* env, jclass, jstring keyString,
                                                                             jobjectArray argumentArray) {
    return guarded<jobject>(env, 21, nullptr, [&]() -> jobject {
        ZString key = jstringToUtf(env, keyString);
        for (const NullableKey& k : kNullableKeys) {
            if (!key.equals(k.key)) continue;
            ZVector<ZString> args;
            if (k.argumentCount >= 0) {
                // A null array leaves args empty and is handled as zero arguments: d_get_env with
                // null has size 0 instead of 1 and is refused with "expected: key".
                if (argumentArray != nullptr) jstringArrayToVector(env, argumentArray, &args);
                // The count is compared before the first entry is read, so get(0) below has an
                // entry to return. This holds because counts in the table are either -1 or at
                // least 1; a row with count 0 would break it.
                if (args.size != k.argumentCount) {
                    throwRuntimeException(env, k.countRefusal);
                    return nullptr;
                }
                if (args.get(0).length == 0) {
                    throwRuntimeException(env, "key must not be empty");
                    return nullptr;
                }
            }
            // args lives in this loop pass, so an answer must build its Java result before it
            // returns and keep no reference to the vector.
            return k.answer(env, args);
        }
        refuseKey(env, key);
        return nullptr;
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_excludeThreadFromAsyncSampling(JNIEnv* env, jclass) {
    // No asynchronous sampling on this platform: nothing to exclude from.
    guarded(env, 22, [] {});
}

JNIEXPORT jclass JNICALL Java_com_zorvane_runtime_Callback_findLoadedClass(JNIEnv* env, jclass, jstring nameString) {
    return guarded<jclass>(env, 23, nullptr, [&]() -> jclass {
        if (refuseWithoutJvmti(env)) return nullptr;
        ZString name = jstringToUtf(env, nameString);
        LoadedClasses loaded;
        checkJvmtiError(mainEnv->GetLoadedClasses(&loaded.count, &loaded.classes), kCoreNativesSource, 23);
        // The lookup hands out a local reference per class; room is made for
        // them before any of them is given back.
        if (env->EnsureLocalCapacity(loaded.count + 16) != JNI_OK) env->ExceptionClear();
        jclass match = nullptr;
        // The loop runs to the end even after a match, because each remaining entry is a local
        // reference that still has to be deleted. A process can have many thousands of loaded
        // classes.
        for (jint i = 0; i < loaded.count; i++) {
            // Once a match is held, the name lookup is skipped and the later entries are only
            // released. If several class loaders define a class of the same name, the first one in
            // the array wins.
            if (match == nullptr) {
                ZString className;
                getClassName(className, loaded.classes[i], nullptr);
                // Comparing the lengths first rejects most names cheaply and guarantees that
                // memcmp reads no further than either text. The name must be in the form that
                // getClassName produces.
                if (className.length == name.length &&
                    memcmp(className.text, name.text, static_cast<size_t>(name.length)) == 0) {
                    match = loaded.classes[i];
                    // Skips the DeleteLocalRef below, since the matching reference is the return
                    // value and must stay valid until Java receives it.
                    continue;
                }
            }
            env->DeleteLocalRef(loaded.classes[i]);
        }
        // A class that is not loaded gives null without an exception; the search does not trigger
        // loading.
        return match;
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_forceGarbageCollectionJvmti(JNIEnv* env, jclass) {
    return guarded<jboolean>(env, 26, JNI_FALSE, [&]() -> jboolean {
        // Tested before the agent check, so with this option set the answer is a plain false,
        // without an exception, even when mainEnv is null.
        if (ourOptions.hasInternalOption("_no_jvmti_gc")) return JNI_FALSE;
        if (refuseWithoutJvmti(env)) return JNI_FALSE;
        checkJvmtiError(mainEnv->ForceGarbageCollection(), kCoreNativesSource, 26);
        return JNI_TRUE;
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getFieldId(JNIEnv* env, jclass, jclass c, jstring name,
                                                                     jstring signature, jboolean isStatic) {
    return guarded<jlong>(env, 33, 0, [&]() -> jlong {
        // Returns the id as a number that Java hands back later to the field accessors. An id
        // looked up as static belongs in calls with o null, one looked up as an instance field in
        // calls with an object.
        return memberId(env, c, name, signature, [&](const char* n, const char* s) {
            return reflection::lookUpField(env, c, n, s, isStatic == JNI_TRUE);
        });
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getFieldIntValue(JNIEnv* env, jclass, jclass c, jobject o,
                                                                          jlong field) {
    return guarded<jint>(env, 34, 0, [&]() -> jint {
        // The FieldUse value and the two accessors must name the same type, because the check
        // approves the use and JNI then reads the field as that type without asking again.
        return fieldValue<jint>(
            env, c, o, field, reflection::FieldUse::ReadInt,
            [&](jobject obj, jfieldID f) { return env->GetIntField(obj, f); },
            [&](jclass k, jfieldID f) { return env->GetStaticIntField(k, f); });
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getFieldLongValue(JNIEnv* env, jclass, jclass c, jobject o,
                                                                            jlong field) {
    return guarded<jlong>(env, 35, 0, [&]() -> jlong {
        return fieldValue<jlong>(
            env, c, o, field, reflection::FieldUse::ReadLong,
            [&](jobject obj, jfieldID f) { return env->GetLongField(obj, f); },
            [&](jclass k, jfieldID f) { return env->GetStaticLongField(k, f); });
    });
}

JNIEXPORT jobject JNICALL Java_com_zorvane_runtime_Callback_getFieldObjectValue(JNIEnv* env, jclass, jclass c,
                                                                                jobject o, jlong field) {
    return guarded<jobject>(env, 36, nullptr, [&]() -> jobject {
        return fieldValue<jobject>(
            env, c, o, field, reflection::FieldUse::ReadObject,
            [&](jobject obj, jfieldID f) { return env->GetObjectField(obj, f); },
            [&](jclass k, jfieldID f) { return env->GetStaticObjectField(k, f); });
    });
}

JNIEXPORT jintArray JNICALL Java_com_zorvane_runtime_Callback_getFreePorts(JNIEnv* env, jclass, jint from, jint to) {
    return guarded<jintArray>(env, 37, nullptr, [&]() -> jintArray {
        ZVector<int> ports;
        computeFreePorts(&ports, from, to);
        return vectorToJintArray(env, &ports);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getMethodID(JNIEnv* env, jclass, jclass c, jstring name,
                                                                      jstring signature, jboolean isStatic) {
    return guarded<jlong>(env, 39, 0, [&]() -> jlong {
        return memberId(env, c, name, signature, [&](const char* n, const char* s) {
            return reflection::lookUpMethod(env, c, n, s, isStatic == JNI_TRUE);
        });
    });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getPhase(JNIEnv* env, jclass) {
    return guarded<jint>(env, 41, 0, [&]() -> jint {
        // The 0 returned after a refusal is not one of the JVMTI phase values, which start at 1.
        if (refuseWithoutJvmti(env)) return 0;
        // Set beforehand because the result of GetPhase is not examined: if the call writes
        // nothing, Java gets the dead phase and not an undefined number.
        jvmtiPhase phase = JVMTI_PHASE_DEAD;
        mainEnv->GetPhase(&phase);
        return static_cast<jint>(phase);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessCpuTimeNs(JNIEnv* env, jclass,
                                                                              jboolean kernelOnly) {
    return guarded<jlong>(env, 43, 0, [&]() -> jlong { return getProcessCpuTimeNs(kernelOnly == JNI_TRUE); });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getProcessID(JNIEnv* env, jclass, jlong processHandle) {
    return guarded<jint>(env, 44, 0, [&]() -> jint {
        // A process handle is the process id on this platform.
        if (processHandle == 0) assertionFailed("assertion failed", kCoreNativesSource, 44);
        // Narrows the 64-bit handle to the 32-bit result; a process id fits in it.
        return static_cast<jint>(processHandle);
    });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessMemoryUsage(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 45, 0, [&]() -> jlong { return getProcessMemoryUsage(); });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getProcessPhysicalMemoryUsage(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 46, 0, [&]() -> jlong { return getProcessPhysicalMemoryUsage(); });
}

JNIEXPORT jint JNICALL Java_com_zorvane_runtime_Callback_getTelemetryPeriodMs(JNIEnv* env, jclass) {
    return guarded<jint>(env, 49, 0, [&]() -> jint { return ourOptions.telemetryPeriodMs; });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getTimeNsForTracing(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 50, 0, [&]() -> jlong { return getTimeNsForTracing(); });
}

JNIEXPORT jlong JNICALL Java_com_zorvane_runtime_Callback_getUptimeMs(JNIEnv* env, jclass) {
    return guarded<jlong>(env, 53, 0, [&]() -> jlong { return agentUptimeClock.elapsedMs(); });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_setFieldObjectValue(JNIEnv* env, jclass, jclass c, jobject o,
                                                                             jlong field, jobject value) {
    guarded(env, 73, [&] {
        if (refuseZeroId(env, field, "field")) return;
        if (o == nullptr && refuseNullClass(env, c)) return;
        // The value goes into the check because SetObjectField does not compare its type with the
        // field's declared type. Storing a String in an Integer field has to be stopped here.
        if (!reflection::checkFieldUse(env, c, o, field, reflection::FieldUse::StoreObject, value)) return;
        if (o != nullptr) {
            env->SetObjectField(o, fieldOf(field), value);
        } else {
            env->SetStaticObjectField(c, fieldOf(field), value);
        }
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_shouldSkipThread(JNIEnv* env, jclass) {
    return guarded<jboolean>(env, 78, JNI_FALSE, [&]() -> jboolean {
        // Answers false instead of raising an exception, unlike the natives that use
        // refuseWithoutJvmti, so Java may ask this without the agent too.
        if (mainEnv == nullptr) return JNI_FALSE;
        ThreadInfo* thread = threadInfoOf(env, nullptr);
        // A thread without a record counts as not skipped. The null test must stay first, as it
        // guards the read of skipThread.
        return thread != nullptr && thread->skipThread ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_throwException(JNIEnv* env, jclass, jclass c) {
    guarded(env, 90, [&] {
        if (refuseNullClass(env, c)) return;
        jclass throwable = findClass(env, "java/lang/Throwable");
        // ThrowNew requires a class derived from Throwable, so this is settled beforehand. The
        // argument order matters: it asks whether c can be cast to Throwable, not the reverse.
        bool isThrowable = env->IsAssignableFrom(c, throwable) == JNI_TRUE;
        env->DeleteLocalRef(throwable);
        if (!isThrowable) {
            ZString name;
            // The class name is looked up only when the JVMTI environment exists. Otherwise the
            // name stays empty and the message ends after the colon.
            if (mainEnv != nullptr) getClassName(name, c, "?");
            throwJavaException(env, "java/lang/IllegalArgumentException", ZString("not a Throwable: ") + name);
            return;
        }
        // ThrowNew builds the exception through the constructor that takes one String, so the
        // class needs one. The exception is thrown in Java once this native returns.
        env->ThrowNew(c, "");
    });
}

}  // extern "C"
