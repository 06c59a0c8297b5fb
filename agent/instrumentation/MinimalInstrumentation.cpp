#include "instrumentation/MinimalInstrumentation.h"

#include "database/ClassLoadingProbe.h"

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

ZString& retransformForProbes(ZString& out, JNIEnv*, const char*, bool) {
    out = ZString();
    return out;
}


ZString& retransformProbes(ZString& out, JNIEnv*, const ZVector<ProbeDescriptor*>&) {
    out = ZString();
    return out;
}
