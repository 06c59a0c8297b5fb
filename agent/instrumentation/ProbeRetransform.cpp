// Probe activity modes and the retransformations that probe registrations,
// unregistrations and mode switches need. The Java upcalls (ClassTree) and
// RetransformClasses run without ourLock: the hook takes it on each class.
#include "instrumentation/ProbeRetransform.h"

#include <jvmti.h>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/ProbeDescriptor.h"
#include "instrumentation/ProbeFilters.h"
#include "instrumentation/Probes.h"
#include "instrumentation/RetransformExclusion.h"
#include "state/JavaGlobals.h"

// The lock is allocated with new and never deleted, so it outlasts the destruction of static
// objects at exit.
CriticalSection& probeRegistrationLock = *new CriticalSection(ZString("ProbeRegistrationLock"));

namespace {

const char* const kUnit = "Probes";
constexpr i32 kLineNames = 801;
constexpr i32 kLineModes = 802;
constexpr i32 kLineLengths = 803;
constexpr i32 kLineDescriptors = 840;
constexpr i32 kLineDescriptor = 843;
constexpr i32 kLineLoaded = 848;
constexpr i32 kLineLoadedForProbes = 900;
constexpr i32 kLineClassTree = 905;
constexpr i32 kLineModifiable = 921;
constexpr i32 kLineInterface = 922;
constexpr i32 kLineTag = 947;

// The loaded classes as local references, with room for them in the frame.
struct LoadedClasses {
    jint count = 0;
    jclass* classes = nullptr;

    // GetLoadedClasses creates one local reference per class, far more than a native frame is
    // guaranteed to hold, hence the request for count plus 32 spare. A refused request leaves an
    // exception pending, which is cleared because the JNI calls that follow must not run with one.
    LoadedClasses(JNIEnv* env, i32 line) {
        checkJvmtiError(mainEnv->GetLoadedClasses(&count, &classes), kUnit, line);
        if (env->EnsureLocalCapacity(count + 32) != JNI_OK) env->ExceptionClear();
    }
    // This gives back only the array that JVMTI allocated. The class references in it are
    // separate, and the functions that walk the array delete them one by one.
    ~LoadedClasses() {
        if (classes != nullptr) mainEnv->Deallocate(reinterpret_cast<unsigned char*>(classes));
    }
    LoadedClasses(const LoadedClasses&) = delete;
    LoadedClasses& operator=(const LoadedClasses&) = delete;
};

ZString dotted(const ZString& name) { return name.replace(ZString("/"), ZString(".")); }

bool containsStar(const ZString& text) {
    for (i32 i = 0; i < text.length; i++) {
        if (text.text[i] == '*') return true;
    }
    return false;
}

// The caller's vector itself is sorted, so afterwards its indexes no longer correspond to those of
// the chosen classes. The slash replacement runs over the whole text, head included.
void logList(ZString head, ZVector<ZString>& lines) {
    lines.sort();
    for (i32 i = 0; i < lines.size; i++) {
        head.append("\n  ");
        head.append(lines[i]);
    }
    logMessage(dotted(head));
}

// The Java side's class tree over all loaded classes, asked for instance-of
// matches; fatal when it cannot be made.
class ClassTreeCalls {
 public:
    // The constructor makes one Java call per loaded class, so a tree is costly and is built once
    // for a whole pass. It covers the classes of this snapshot; classes loaded later are not in
    // it.
    ClassTreeCalls(JNIEnv* env, const LoadedClasses& loaded) : env(env) {
        jclass treeClass = env->FindClass("com/zorvane/runtime/ClassTree");
        if (treeClass == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineClassTree);
        assertJni(env, kUnit, kLineClassTree);
        jmethodID init = env->GetMethodID(treeClass, "<init>", "()V");
        jmethodID addClass = env->GetMethodID(treeClass, "addClass", "(Ljava/lang/Class;)V");
        isInstanceOf = env->GetMethodID(treeClass, "isInstanceOf", "(Ljava/lang/Class;Ljava/lang/String;)Z");
        // A failed lookup returns null and leaves an exception pending, so the ids are checked
        // before NewObject uses any of them.
        if (init == nullptr || addClass == nullptr || isInstanceOf == nullptr) {
            assertionFailed("assertion failed: value is NULL", kUnit, kLineClassTree);
        }
        tree = env->NewObject(treeClass, init);
        assertJni(env, kUnit, kLineClassTree);
        // The tree object keeps its class alive, so the method ids stay valid without this
        // reference.
        env->DeleteLocalRef(treeClass);
        for (jint i = 0; i < loaded.count; i++) {
            env->CallVoidMethod(tree, addClass, loaded.classes[i]);
            assertJni(env, kUnit, kLineClassTree);
        }
    }
    ~ClassTreeCalls() {
        if (tree != nullptr) env->DeleteLocalRef(tree);
    }
    ClassTreeCalls(const ClassTreeCalls&) = delete;
    ClassTreeCalls& operator=(const ClassTreeCalls&) = delete;

    // A Java exception during the query is fatal rather than taken as "no". The string reference
    // is freed on each call, because a pass may ask for many classes and names.
    bool instanceOf(jclass klass, const ZString& name) {
        jstring text = newStringUtf(env, name);
        const bool answer = env->CallBooleanMethod(tree, isInstanceOf, klass, text) == JNI_TRUE;
        assertJni(env, kUnit, kLineClassTree);
        if (text != nullptr) env->DeleteLocalRef(text);
        return answer;
    }

 private:
    JNIEnv* env;
    jobject tree = nullptr;
    jmethodID isInstanceOf = nullptr;
};

// The first descriptor waiting for a retransformation that applies to the
// class, or null.
ProbeDescriptor* matchingDescriptor(jclass klass, const ZString& name, ClassTreeCalls* tree) {
    // Registry order decides: the first hit is returned, and its name is the one shown in the log
    // even when several descriptors apply.
    for (i32 i = 0; i < probeDescriptors.size; i++) {
        ProbeDescriptor* d = probeDescriptors[i];
        if (d == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineDescriptor);
        // Both waiting states go on. An unregistered descriptor must still find its classes, since
        // these have to be transformed once more to lose its callbacks.
        if (d->state == PROBE_STATE_ACTIVE || d->isCpuTracingSupport) continue;
        for (i32 p = 0; p < d->classPatterns.size; p++) {
            // An excluded pattern is merely skipped here and does not veto the class. With "a.*"
            // and an excluded "a.B", a.B is still chosen through the first pattern.
            if (d->excludedPatterns[p] || !isProbeCandidateClass(name, d->classPatterns[p])) continue;
            // The instance-of list narrows wildcard patterns only. With a list present, "a.*"
            // takes just the classes that are instances of a listed type, while "a.B" takes a.B
            // without asking the tree.
            if (d->retransformIfInstanceOf.size == 0 || !containsStar(d->classPatterns[p])) return d;
            for (i32 k = 0; k < d->retransformIfInstanceOf.size; k++) {
                if (tree != nullptr && tree->instanceOf(klass, d->retransformIfInstanceOf[k])) return d;
            }
        }
    }
    return nullptr;
}

void releaseAll(JNIEnv* env, ZVector<jclass>& classes) {
    for (i32 i = 0; i < classes.size; i++) env->DeleteLocalRef(classes[i]);
}

}  // namespace

void retransformProbes(ZString* out, JNIEnv* env, const ZVector<ProbeDescriptor*>* descriptors) {
    if (descriptors == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineDescriptors);
    // RetransformClasses runs the class file hook, which takes ourLock, so a caller still holding
    // that lock could block the operation.
    requireOurLockFree(kUnit, kLineDescriptors);
    ScopedLock registration(&probeRegistrationLock, "Probes:842");
    ZVector<ZString> names;
    for (i32 i = 0; i < descriptors->size; i++) {
        ProbeDescriptor* d = (*descriptors)[i];
        if (d == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineDescriptor);
        // Descriptors keep internal names while the loaded classes are compared by dotted name, so
        // a/b/P becomes a.b.P first.
        names.add(dotted(d->className));
    }
    LoadedClasses loaded(env, kLineLoaded);
    ZString head("retransformProbes: loaded classes: ");
    head.append(static_cast<int>(loaded.count));
    head.append(" probeClassNames: ");
    head.append(names.size);
    logMessage(head);
    ZVector<jclass> chosen;
    ZVector<ZString> noted;
    for (jint i = 0; i < loaded.count; i++) {
        ZString name;
        getClassName(name, loaded.classes[i], nullptr);
        // Classes are matched by name alone, so the same probe class loaded by two class loaders
        // is chosen twice, once per class. The references of all others are freed at once to keep
        // the frame small.
        if (names.indexOf(name) >= 0) {
            chosen.add(loaded.classes[i]);
            noted.add(name);
        } else {
            env->DeleteLocalRef(loaded.classes[i]);
        }
    }
    ZString list("Probe classes to retransform: ");
    list.append(chosen.size);
    logList(list, noted);
    *out = ZString();
    // Nothing is left to release here, because the loop has already freed each class it did not
    // choose.
    if (chosen.size == 0) return;
    const jvmtiError error = mainEnv->RetransformClasses(chosen.size, chosen.data);
    if (error == JVMTI_ERROR_NONE) {
        logMessage("Probe classes retransform completed");
    } else {
        *out = ZString("Probe classes retransform failed: ") + describeJvmtiError(mainEnv, error);
        logMessage(*out);
        clearRetransformException(env);
    }
    releaseAll(env, chosen);
}

void applyProbeActivityModes(ZString* out, JNIEnv* env, const ZVectorSafe<ZString>* names,
                             const ZVectorSafe<int>* modes) {
    if (names == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineNames);
    if (modes == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineModes);
    if (names->size != modes->size) assertionFailed("assertion failed", kUnit, kLineLengths);
    *out = ZString();
    if (names->size == 0) return;
    // retransformProbes takes this lock again on the same thread, so it has to be re-entrant.
    // Holding it throughout keeps the collected descriptors from being deleted before they are
    // used.
    ScopedLock registration(&probeRegistrationLock, "Probes:812");
    ZVector<ProbeDescriptor*> collected;
    {
        // The inner block ends ourLock before the retransformation, which requires it to be free.
        ScopedLock lock(&ourLock, "Probes:815");
        for (i32 i = 0; i < topProbes.size; i++) {
            TopProbe* top = topProbes[i];
            if (top == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, 818);
            const i32 at = names->indexOf(top->name);
            // Unknown names and unchanged modes cost nothing: for names A, B with modes 1, 2 and A
            // already at 1, only B's descriptors are collected.
            if (at < 0 || top->mode == (*modes)[at]) continue;
            // The mode is stored before the classes are retransformed, so the hook already sees
            // the new value when it runs for them.
            top->mode = (*modes)[at];
            for (i32 k = 0; k < top->descriptors.size; k++) collected.add(top->descriptors[k]);
        }
    }
    if (collected.size != 0) {
        retransformProbes(out, env, &collected);
        return;
    }
    ZString line("Changing probe activity modes: nothing has changed: ");
    for (i32 i = 0; i < names->size; i++) {
        line.append("\n  ");
        line.append((*names)[i]);
    }
    logMessage(line);
}

void retransformForProbes(ZString* out, JNIEnv* env, const ZString& reason, bool afterAttach) {
    requireOurLockFree(kUnit, kLineLoadedForProbes);
    ScopedLock registration(&probeRegistrationLock, "Probes:896");
    *out = ZString();
    LoadedClasses loaded(env, kLineLoadedForProbes);
    // With an empty registry no class can match, so the tree and its Java calls are spared;
    // matchingDescriptor accepts null for it.
    ClassTreeCalls* tree = probeDescriptors.size != 0 ? new ClassTreeCalls(env, loaded) : nullptr;
    ZVector<jclass> chosen;
    ZVector<ZString> lines;
    for (jint i = 0; i < loaded.count; i++) {
        jclass klass = loaded.classes[i];
        jboolean modifiable = JNI_FALSE;
        jboolean isInterface = JNI_FALSE;
        checkJvmtiError(mainEnv->IsModifiableClass(klass, &modifiable), kUnit, kLineModifiable);
        checkJvmtiError(mainEnv->IsInterface(klass, &isInterface), kUnit, kLineInterface);
        ZString name;
        getClassName(name, klass, nullptr);
        // Classes that JVMTI cannot modify, interfaces and arrays leave before the matching.
        // Passing an unmodifiable class on would make the whole RetransformClasses call fail, not
        // just that class.
        if (!modifiable || isInterface || name.endsWith(ZString("]"))) {
            env->DeleteLocalRef(klass);
            continue;
        }
        ProbeDescriptor* match = matchingDescriptor(klass, name, tree);
        // The exclusion is asked only for a match, and such a class leaves before the tagging
        // below, so its tag stays as it was.
        if (match != nullptr && isNonRetransformableClass(name)) {
            env->DeleteLocalRef(klass);
            continue;
        }
        // Tag 0 is JVMTI's way of removing a tag. The attach pass marks the classes no probe
        // applies to with 1; a later pass that finds a match for such a class removes the mark.
        if (preAttachClassesEnv != nullptr) {
            if (!afterAttach && match != nullptr) {
                checkJvmtiError(preAttachClassesEnv->SetTag(klass, 0), kUnit, kLineTag);
            } else if (afterAttach && match == nullptr) {
                checkJvmtiError(preAttachClassesEnv->SetTag(klass, 1), kUnit, kLineTag);
            }
        }
        if (match == nullptr) {
            env->DeleteLocalRef(klass);
            continue;
        }
        chosen.add(klass);
        // The text is built now because the descriptor behind match may be deleted further down.
        lines.add(name + " <<< " + shortProbeClassName(match->className));
    }
    delete tree;
    ZString head("Classes to retransform: ");
    head.append(chosen.size);
    head.append(" (");
    head.append(reason);
    head.append(")");
    logList(head, lines);
    {
        // The states are settled before RetransformClasses so that the hook builds the new class
        // bodies from the final registry, without the unregistered descriptors. This happens even
        // when no class was chosen. ourLock is needed since deleting a descriptor also changes its
        // top probe's list.
        ScopedLock lock(&ourLock, "Probes:968");
        i32 i = 0;
        while (i < probeDescriptors.size) {
            ProbeDescriptor* d = probeDescriptors[i];
            if (d->state == PROBE_STATE_UNREGISTERED_WAITING) {
                // After the removal the next descriptor sits at i, so the index is not advanced.
                probeDescriptors.removeRange(i, i + 1);
                delete d;
                continue;
            }
            if (d->state == PROBE_STATE_WAITING) d->state = PROBE_STATE_ACTIVE;
            i++;
        }
    }
    // From here on ourLock is free again, as the hook needs it during the call.
    if (chosen.size == 0) return;
    const jvmtiError error = mainEnv->RetransformClasses(chosen.size, chosen.data);
    if (error == JVMTI_ERROR_NONE) {
        logMessage("Class retransform completed (2)");
    } else {
        *out = ZString("Class retransform failed: ") + reason + " " + (afterAttach ? "1" : "0") + " error=" +
               describeJvmtiError(mainEnv, error);
        logMessage(*out);
        clearRetransformException(env);
    }
    releaseAll(env, chosen);
}
