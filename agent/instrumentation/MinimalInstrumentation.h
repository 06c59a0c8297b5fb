#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The least of the bytecode instrumentation and the probe engine that the
// agent's start-up calls, until those are built: no probe is loaded. Each
// function keeps the name and signature of the service it stands for.

// The places where probe classes are looked up.
extern ZVector<ZString>& probePaths;

void onObjectMapObjectFree(i64 tag);
// No object map hands out ids yet: a deleted event row has none to give back.
void releaseObjectId(i32 id);

class ProbeDescriptor;

// No probe class is instrumented yet: nothing to retransform, nothing to say.
ZString& retransformProbes(ZString& out, JNIEnv* jni, const ZVector<ProbeDescriptor*>& descriptors);

// The result of one probe registration.
class ProbeCreationResult {
 public:
    bool isOk() const { return errors.size == 0; }
    void addError(const ZString& text) { errors.add(text); }
    ZString getErrorText() const;
    void logSummary() const {}

    ZVector<ZString> errors;
};

// Only the natively served class-loading probe is set up; no probe class is
// read yet, and the result stays empty and ok.
void loadProbeClasses(const ZVector<ZString>& names, i32 flag, ProbeCreationResult& result);
void registerProbes(ProbeCreationResult& result);
// No probe is registered yet: nothing is retransformed for probes; after an
// attach the classes loaded before it are tagged for the retransformation
// of tracing and allocation recording.
ZString& retransformForProbes(ZString& out, JNIEnv* jni, const char* reason, bool flag);
