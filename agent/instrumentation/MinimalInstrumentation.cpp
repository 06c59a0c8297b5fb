#include "instrumentation/MinimalInstrumentation.h"

#include "database/ClassLoadingProbe.h"
#include "foundation/AgentLog.h"
#include "foundation/JavaGlobals.h"

ZVector<ZString>& probePaths = *new ZVector<ZString>();

void onObjectMapObjectFree(i64) {}

void releaseObjectId(i32) {}

ZString ProbeCreationResult::getErrorText() const {
    ZString text;
    for (i32 i = 0; i < errors.size; ++i) {
        if (i > 0) text.append('\n');
        text.append(errors.get(i));
    }
    return text;
}

void loadProbeClasses(const ZVector<ZString>& names, i32, ProbeCreationResult&) {
    // The class-loading probe is served natively: no class is read for it.
    const ZString classLoading(kClassLoadingProbeName);
    if (names.indexOf(classLoading) >= 0) createClassLoadingTable(classLoading);
}

void registerProbes(ProbeCreationResult&) {}

ZString& retransformForProbes(ZString& out, JNIEnv* env, const char* reason, bool afterAttach) {
    // No probe is registered yet, so no class matches: after an attach every
    // modifiable class, interface and array classes aside, is tagged in the
    // pre-attach environment for the retransformation that tracing and
    // allocation recording ask for; nothing is retransformed here.
    out = ZString();
    jint count = 0;
    jclass* loaded = nullptr;
    checkJvmtiError(mainEnv->GetLoadedClasses(&count, &loaded), "Instrumentation.cpp", 1704);
    for (jint i = 0; i < count; i++) {
        jboolean modifiable = JNI_FALSE;
        jboolean isInterface = JNI_FALSE;
        checkJvmtiError(mainEnv->IsModifiableClass(loaded[i], &modifiable), "Instrumentation.cpp", 1720);
        checkJvmtiError(mainEnv->IsInterface(loaded[i], &isInterface), "Instrumentation.cpp", 1722);
        ZString name;
        getClassName(name, loaded[i], "");
        if (modifiable && !isInterface && !name.endsWith(ZString("]")) && afterAttach && preAttachClassesEnv != nullptr) {
            checkJvmtiError(preAttachClassesEnv->SetTag(loaded[i], 1), "Instrumentation.cpp", 1760);
        }
        env->DeleteLocalRef(loaded[i]);
    }
    jvmtiDeallocate(loaded);
    logMessage(ZString("Classes to retransform: 0 (") + reason + ")");
    return out;
}


ZString& retransformProbes(ZString& out, JNIEnv*, const ZVector<ProbeDescriptor*>&) {
    out = ZString();
    return out;
}
