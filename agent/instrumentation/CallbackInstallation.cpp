// The bodies of com.zorvane.runtime.Callback follow the running profiling
// modes: the built-in class gets the implementation bodies copied into its
// four entry points and is redefined; the classes with large methods are
// retransformed when the CPU mode changes.
#include "classfile/AttributeInfo.h"
#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/MethodInfo.h"
#include "database/CountingSupport.h"
#include "database/TracingSettings.h"
#include "foundation/AgentLog.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "instrumentation/Instrumentation.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/RetransformExclusion.h"
#include "resources/RuntimeResources.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

const char* const kUnit = "Instrumentation.cpp";
constexpr i32 kLineInvalidClass = 1128;
constexpr i32 kLineMissingMethod = 1131;
constexpr i32 kLineAgentCpClass = 1160;
constexpr i32 kLineRedefine = 1226;
constexpr i32 kLineLoadedClasses = 1270;
constexpr i32 kLineInstallLocked = 1150;
constexpr i32 kLineRetransformLocked = 1261;

// Orders the installations from the choice of the bodies (under ourLock) to
// the end of the redefinition (without it): the class ends with the bodies of
// the last modes. Taken only by installCallbackClass, never with ourLock
// held. Never destroyed.
CriticalSection& installationLock = *new CriticalSection(ZString("CallbackInstallationLock"));

const char* const kEntryDescriptor = "(IJ)J";
const char* const kExitDescriptor = "(IJ)V";
// Target and source are both looked up under one of these descriptors, so a copied body finds its
// arguments in the slots it expects.
const char* const kInitDescriptor = "(Ljava/lang/Object;IISJ)I";

MethodInfo* requiredMethod(ClassFile& classFile, const ZString& name, const ZString& descriptor) {
    MethodInfo* m = classFile.findMethod(name, descriptor);
    if (m == nullptr) assertionFailed("assertion failed: value is NULL", kUnit, kLineMissingMethod);
    return m;
}

void copyBody(ClassFile& classFile, const char* target, const ZString& source, const char* descriptor) {
    copyMethodBody(classFile, ZString(target), source, ZString(descriptor));
}

// Picks the body variant made for the stripe count: with 16 stripes "init_CF" becomes "init_CF16".
// The class must hold a method of that name, or requiredMethod fails.
ZString withStripes(const char* name) {
    ZString text(name);
    text.append(static_cast<int>(counterStripeCount()));
    return text;
}

// The Callback class bytes every installation starts from.
void callbackClassBytes(ZVector<unsigned char>& bytes) {
    const ZString agentCp = ourOptions.getInternalString("_agent_cp");
    if (agentCp.length == 0) {
        bytes = ZVector<unsigned char>(builtinCallbackClassBytes, builtinCallbackClassSize);
        return;
    }
    // The option is used as one directory, not as a path list. The file is read again for each
    // installation.
    readRegularFile(agentCp + "/com/zorvane/runtime/Callback.class", ReadRules{"class file", kClassFileLimit}, &bytes);
    if (bytes.size == 0) assertionFailed("assertion failed", kUnit, kLineAgentCpClass);
}

// The object-counting bodies count every allocation for its thread as well,
// at the counter a static field of the class names.
void giveBodyAllocationCounter(JNIEnv* env, jclass callback) {
    jfieldID field = env->GetStaticFieldID(callback, "allocationCounter", "J");
    if (field == nullptr) {
        // The failed lookup leaves a Java exception pending; it is cleared before the failure is
        // reported.
        env->ExceptionClear();
        assertionFailed("assertion failed: value is NULL", kUnit, kLineMissingMethod);
    }
    env->SetStaticLongField(callback, field, static_cast<jlong>(reinterpret_cast<intptr_t>(bodyAllocationCounter())));
}

// Copies the bodies of the running modes into the entry points.
void applyModeBodies(ClassFile& classFile) {
    // Three bits decide: a statusWord of 0x200E gives 0xC, one of 0x1006 gives 0x1004. With any
    // other combination the CPU entry points keep the bodies they have in the class bytes.
    const u64 cpuMode = statusWord & 0x100C;
    if (cpuMode == 0xC) {
        const char* suffix = tracingSettings.adaptive ? "_A" : "_NA";
        copyBody(classFile, "zorMethodEntry", ZString("methodEntry") + suffix, kEntryDescriptor);
        copyBody(classFile, "zorMethodExit", ZString("methodExit") + suffix, kExitDescriptor);
        if (tracingLinesEnabled()) copyBody(classFile, "zorMethodLine", ZString("methodLine"), kExitDescriptor);
    } else if (cpuMode == 0x1004) {
        copyBody(classFile, "zorMethodEntry", withStripes("methodEntry_CF"), kEntryDescriptor);
    }
    // This test must come before the one for 0x2: a word with 0x4002 also has bit 0x2 set and
    // would otherwise get init_A. Of the three masked bits, 0x2002 and 0x6002 fall through to
    // init_A.
    if ((statusWord & 0x6002) == 0x4002) {
        copyBody(classFile, "zorInit", withStripes("init_CF"), kInitDescriptor);
    } else if ((statusWord & 0x2) != 0) {
        copyBody(classFile, "zorInit", ZString("init_A"), kInitDescriptor);
    }
}

}  // namespace

// Source and target must be methods of the same parsed class. Both are looked up before the target
// changes, and the source keeps its own attributes.
void copyMethodBody(ClassFile& classFile, const ZString& targetName, const ZString& sourceName,
                    const ZString& descriptor) {
    if (classFile.isInvalid()) assertionFailed("assertion failed", kUnit, kLineInvalidClass);
    MethodInfo* target = requiredMethod(classFile, targetName, descriptor);
    const MethodInfo* source = requiredMethod(classFile, sourceName, descriptor);
    target->copyAttributesFrom(source);
}

// Each call starts again from the unmodified class bytes, so the body of a mode that has ended
// disappears without being undone. Call it after the mode bits in statusWord have changed, and
// without ourLock.
void installCallbackClass(JNIEnv* env) {
    requireOurLockFree(kUnit, kLineInstallLocked);
    ScopedLock installation(&installationLock, "Instrumentation.cpp:1150");
    // Declared outside the locked block because the redefinition reads it after ourLock is
    // released. 4096 is only the initial capacity; size starts at 0.
    ZVector<unsigned char> buffer(4096);
    bool counting;
    {
        ScopedLock lock(&ourLock, "Instrumentation.cpp:1151");
        ZVector<unsigned char> bytes;
        callbackClassBytes(bytes);
        DataInput in(&bytes);
        ClassFile classFile(in);
        // Read under the same lock as the choice of bodies, so the counter field below is set for
        // exactly the mode whose bodies were written, even if statusWord changes in between.
        counting = (statusWord & 0x6002) == 0x4002;
        applyModeBodies(classFile);
        DataOutput out(&buffer);
        classFile.write(out);
    }
    jclass klass = findClass(env, "com/zorvane/runtime/Callback");
    // The address goes in before the redefinition, so the new bodies never run without it.
    // Redefining a class keeps its static fields and does not run its initializer again.
    if (counting) giveBodyAllocationCounter(env, klass);
    // RedefineClasses copies the bytes: the buffer is passed as it is.
    jvmtiClassDefinition definition{klass, buffer.size, buffer.data};
    const jvmtiError error = mainEnv->RedefineClasses(1, &definition);
    env->DeleteLocalRef(klass);
    checkJvmtiError(error, kUnit, kLineRedefine);
}

void retransformLmc(JNIEnv* env) {
    requireOurLockFree(kUnit, kLineRetransformLocked);
    {
        ScopedLock lock(&ourLock, "Instrumentation.cpp:1262");
        // Leaves early, so the costly listing of all loaded classes happens only when there are
        // classes to look for.
        if (largeMethodClasses.count == 0) return;
    }
    jint count = 0;
    jclass* loaded = nullptr;
    checkJvmtiError(mainEnv->GetLoadedClasses(&count, &loaded), kUnit, kLineLoadedClasses);
    ZVector<jclass> kept;
    ZVector<ZString> names;
    {
        ScopedLock lock(&ourLock, "Instrumentation.cpp:1277");
        for (jint i = 0; i < count; i++) {
            ZString name;
            getClassName(name, loaded[i], nullptr);
            // Matching is by name, so a class loaded by several class loaders is kept once for
            // each of them.
            if (largeMethodClasses.contains(name)) {
                kept.add(loaded[i]);
                names.add(name);
            } else {
                // GetLoadedClasses returns a local reference for every class; those not needed are
                // released at once, the kept ones after the retransformation.
                env->DeleteLocalRef(loaded[i]);
            }
        }
    }
    jvmtiDeallocate(loaded);
    if (kept.size == 0) return;
    // Sorts only the names for the log. From here on names[i] no longer belongs to kept[i].
    names.sort();
    ZString text("Retransform LMC: ");
    text.append(static_cast<int>(names.size));
    for (i32 i = 0; i < names.size; i++) {
        text.append("\n  ");
        text.append(names[i]);
    }
    logMessage(text);
    // Runs without ourLock, because the JVM calls the class file load hooks during this call.
    const jvmtiError error = mainEnv->RetransformClasses(kept.size, kept.data);
    if (error == JVMTI_ERROR_NONE) {
        logMessage("Retransform LMC completed");
    } else {
        logMessage(ZString("warning: retransform LMC failed: ") + describeJvmtiError(mainEnv, error));
        // A failure here is only logged, unlike one in installCallbackClass, so no exception may
        // stay pending for the JNI calls that follow.
        clearRetransformException(env);
    }
    for (i32 i = 0; i < kept.size; i++) env->DeleteLocalRef(kept[i]);
}
