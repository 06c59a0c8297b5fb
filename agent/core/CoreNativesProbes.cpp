// Probe natives: probe paths, registration, activity modes, method patterns and the class template.
#include "classfile/MethodPattern.h"
#include "core/CallbackNatives.h"
#include "core/CoreNativesBoundary.h"
#include "foundation/AgentLog.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/MethodListenerTemplate.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/ProbeRetransform.h"
#include "instrumentation/Probes.h"
#include "state/JavaGlobals.h"

using namespace corenatives;

namespace {

// These natives turn class names, class bytes and modes from Java into native strings and vectors,
// then change or query the registered probes. Both registration natives fill a ProbeCreationResult
// under probeRegistrationLock, register it only while it holds no error, and leave the report and
// the retransformation to finishRegistration. Unregistering retransforms when at least one removal
// asks for it, and a mode change is checked as a whole before it is applied. A returned string
// carries an error or a message, and an empty text becomes null.
jstring textOrNull(JNIEnv* env, const ZString& text) { return text.length == 0 ? nullptr : newStringUtf(env, text); }

// Accepts 0, 1 and 2; isProbeOn shows their effect: 0 is off, 1 is on, and 2 is on only while CPU
// sampling or tracing is active.
bool isSettableMode(i32 mode) { return mode >= 0 && mode <= 2; }

void throwUnsupportedMode(JNIEnv* env, i32 mode) {
    ZString text("unsupported probeActivityMode: ");
    text.append(mode);
    throwRuntimeException(env, text);
}

// After a successful registration: the summary, then (unless skipped) the
// retransformation of the classes the new probes apply to.
jstring finishRegistration(JNIEnv* env, ProbeCreationResult& result, const char* reason, bool retransform) {
    // With an error the text goes both to the log and to the caller, and no class is
    // retransformed.
    if (!result.isOk()) {
        const ZString text = result.getErrorText();
        logMessage(text);
        return newStringUtf(env, text);
    }
    result.logSummary();
    if (!retransform) return nullptr;
    ZString out;
    // What the retransformation writes to out becomes the native's answer, so a null answer means
    // that it had nothing to say.
    retransformForProbes(&out, env, ZString(reason), false);
    return textOrNull(env, out);
}

// A class the registration defines once it is registered.
struct ClassToDefine {
    ZString name;
    ZVector<u8> bytes;
};

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_addProbePath(JNIEnv* env, jclass, jstring path) {
    withAgent(env, 1, [&] {
        ZString text;
        if (!jstringToPathOrThrow(env, path, text)) return;
        // Without a JVMTI environment the class loader search stays as it is, but the path is
        // still added to probePaths below.
        if (mainEnv != nullptr) mainEnv->AddToSystemClassLoaderSearch(text.text);
        ScopedLock registration(&probeRegistrationLock, "CoreNatives:1003");
        probePaths.add(text);
    });
}

JNIEXPORT jobjectArray JNICALL Java_com_zorvane_runtime_Callback_getProbes(JNIEnv* env, jclass, jint mode) {
    return guarded<jobjectArray>(env, 42, nullptr, [&]() -> jobjectArray {
        if (!isSettableMode(mode)) {
            throwUnsupportedMode(env, mode);
            // A pending Java exception does not stop native code, so the return is needed to keep
            // the bad mode from the lookup.
            return nullptr;
        }
        ZVectorSafe<ZString> names;
        getTopProbeNamesByMode(&names, mode);
        return vectorToJstringArray(env, &names);
    });
}

JNIEXPORT jboolean JNICALL Java_com_zorvane_runtime_Callback_isProbeOn(JNIEnv* env, jclass, jstring className) {
    return guarded<jboolean>(env, 55, JNI_FALSE, [&]() -> jboolean {
        // Names are compared in dotted form, so "a/b/Probe" and "a.b.Probe" find the same probe.
        const ZString name = jstringToUtf(env, className).replace(ZString("/"), ZString("."));
        const bool active = isCpuSamplingOrTracingActive();
        ScopedLock lock(&ourLock, "CoreNatives:1021");
        for (i32 i = 0; i < topProbes.size; i++) {
            TopProbe* top = topProbes[i];
            if (top == nullptr) assertionFailed("assertion failed: value is NULL", kCoreNativesSource, 1024);
            if (!(top->name == name)) continue;
            // The first entry with the name decides. With mode 2 and no active sampling or tracing
            // the answer is false, the same as for a name that is not found.
            return top->mode == 1 || (top->mode == 2 && active) ? JNI_TRUE : JNI_FALSE;
        }
        return JNI_FALSE;
    });
}

JNIEXPORT jbyteArray JNICALL Java_com_zorvane_runtime_Callback_patchTemplateClass(JNIEnv* env, jclass,
                                                                                  jobjectArray pairs) {
    return guarded<jbyteArray>(env, 65, nullptr, [&]() -> jbyteArray { return instantiateTemplateClass(env, pairs); });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_registerProbesByBytecode(JNIEnv* env, jclass,
                                                                                     jobjectArray classes,
                                                                                     jboolean define,
                                                                                     jboolean noRetransform) {
    return withAgent<jstring>(env, 66, nullptr, [&]() -> jstring {
        // Held until the native returns, so parsing, registering, defining and retransforming form
        // one step for other users of this lock.
        ScopedLock registration(&probeRegistrationLock, "CoreNatives:1040");
        ProbeCreationResult result;
        ZVector<ClassToDefine*> toDefine;
        // Frees the stored classes on each way out, exceptions included. It is declared after
        // toDefine and so is destroyed before it, while the list still exists.
        struct Owner {
            ZVector<ClassToDefine*>& list;
            ~Owner() { list.deleteAll(); }
        } owner{toDefine};
        const jsize n = classes == nullptr ? 0 : env->GetArrayLength(classes);
        i32 groupStart = 0;
        for (jsize i = 0; i < n; i++) {
            auto element = static_cast<jbyteArray>(env->GetObjectArrayElement(classes, i));
            // A null element closes a group of classes. In {A, B, null, C, null} the groups are A
            // with B, and C alone; the checks below run only at such an element.
            if (element == nullptr) {
                // The group added no descriptor if the count is still what it was at its start,
                // for example 2 before and 2 now. After an earlier error this check is skipped.
                if (result.isOk() && result.descriptors.size == groupStart) {
                    result.addError(ZString("no probes found in classes: ") + result.getClassNamesText());
                }
                result.warnMissingInnerClasses();
                // The names are emptied so that the messages about the next group mention only its
                // own classes; the descriptors of all groups stay for the registration.
                result.classNames.removeRange(0, result.classNames.size);
                result.innerClassNames.removeRange(0, result.innerClassNames.size);
                groupStart = result.descriptors.size;
                continue;
            }
            ZVector<u8> bytes;
            jbyteArrayToVector(env, &bytes, element);
            // Released in each round, so that a long array does not fill the local reference
            // table.
            env->DeleteLocalRef(element);
            ZString internalName;
            parseProbeClass(&bytes, 1, &result, &internalName);
            // Name and bytes are copied to the heap because both locals end with this round, while
            // the definition waits until all classes are parsed and registered.
            if (result.isOk() && define) toDefine.add(new ClassToDefine{internalName, bytes});
        }
        if (result.isOk()) registerProbes(result);
        if (result.isOk() && define) {
            for (i32 i = 0; i < toDefine.size; i++) {
                ClassToDefine* c = toDefine[i];
                // The null loader makes the bootstrap class loader the definer.
                jclass defined = env->DefineClass(c->name.text, nullptr, reinterpret_cast<const jbyte*>(c->bytes.data),
                                                  c->bytes.size);
                jthrowable thrown = env->ExceptionOccurred();
                if (thrown != nullptr) {
                    const ZString description = describeThrowable(env, thrown);
                    // The exception must be cleared before the next round or the retransformation
                    // makes further JNI calls.
                    env->ExceptionClear();
                    env->DeleteLocalRef(thrown);
                    result.addClassError(c->name, ZString("DefineClass exception: ") + description);
                    // The first failure ends the loop, so the classes after it are not defined.
                    break;
                }
                if (defined != nullptr) env->DeleteLocalRef(defined);
            }
        }
        return finishRegistration(env, result, "registerByBytecode", !noRetransform);
    });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_registerProbesByName(JNIEnv* env, jclass,
                                                                                 jobjectArray names) {
    return withAgent<jstring>(env, 67, nullptr, [&]() -> jstring {
        ZVector<ZString> list;
        if (names != nullptr) jstringArrayToVector(env, names, &list);
        // Null and empty arrays end here, before the lock is taken and without any log line.
        if (list.size == 0) return nullptr;
        ScopedLock registration(&probeRegistrationLock, "CoreNatives:1092");
        ProbeCreationResult result;
        loadProbeClasses(&list, 1, &result);
        if (result.isOk()) registerProbes(result);
        return finishRegistration(env, result, "registerByName", true);
    });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_setProbeActivityModes(JNIEnv* env, jclass,
                                                                                  jobjectArray names,
                                                                                  jintArray modes) {
    return withAgent<jstring>(env, 75, nullptr, [&]() -> jstring {
        ZVectorSafe<int> modeList;
        if (modes != nullptr) jintArrayToVector(env, &modeList, modes);
        if (modeList.size == 0) return nullptr;
        ZVectorSafe<ZString> nameList;
        if (names != nullptr) jstringArrayToVector(env, names, &nameList);
        // Names and modes are paired by index, so arrays of different length cannot be matched.
        if (nameList.size != modeList.size) assertionFailed("assertion failed", kCoreNativesSource, 1108);
        // All modes are checked before one is applied: {1, 2, 3} throws for the 3 and leaves the
        // first two probes unchanged too.
        for (i32 i = 0; i < modeList.size; i++) {
            if (!isSettableMode(modeList[i])) {
                throwUnsupportedMode(env, modeList[i]);
                return nullptr;
            }
        }
        ZString out;
        applyProbeActivityModes(&out, env, &nameList, &modeList);
        return textOrNull(env, out);
    });
}

JNIEXPORT void JNICALL Java_com_zorvane_runtime_Callback_unregisterProbes(JNIEnv* env, jclass, jobjectArray names) {
    withAgent(env, 91, [&] {
        ZVector<ZString> list;
        if (names != nullptr) jstringArrayToVector(env, names, &list);
        if (list.size == 0) return;
        ScopedLock registration(&probeRegistrationLock, "CoreNatives:1125");
        ZVectorSafe<ZString> unregistered;
        bool retransform = false;
        for (i32 i = 0; i < list.size; i++) {
            // The flag only collects the answers, so that several removals share one
            // retransformation after the loop instead of causing one each.
            if (unregisterProbesByName(list[i], &unregistered)) retransform = true;
        }
        if (retransform) {
            ZString ignored;
            retransformForProbes(&ignored, env, ZString("unregister"), false);
        }
        // Sorting makes the order in the log independent of the order of the request.
        unregistered.sort();
        ZString line("Unregistered probe classes: ");
        line.append(unregistered.size);
        for (i32 i = 0; i < unregistered.size; i++) {
            line.append("\n  Unregistered: ");
            line.append(shortProbeClassName(unregistered[i]));
        }
        logMessage(line.replace(ZString("/"), ZString(".")));
    });
}

JNIEXPORT jstring JNICALL Java_com_zorvane_runtime_Callback_validateMethodPattern(JNIEnv* env, jclass,
                                                                                  jstring pattern) {
    return guarded<jstring>(env, 92, nullptr, [&]() -> jstring {
        // A null pattern gets a text of its own, because a null answer stands for a pattern
        // without an error.
        if (pattern == nullptr) return newStringUtf(env, "methodPattern is null");
        return textOrNull(env, methodPatternError(jstringToUtf(env, pattern)));
    });
}

}  // extern "C"
