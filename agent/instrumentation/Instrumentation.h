#pragma once

#include <jni.h>
#include <jvmti.h>

#include <memory>

#include "foundation/StringSet.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"

class ClassFile;

// The class-file load hook and the class transformer behind it: every class
// the JVM loads, redefines or retransforms passes through here.

// "$$ZOR$$": the prefix of wrapped native methods (also handed to
// SetNativeMethodPrefix at start-up).
extern ZString& nativeMethodPrefix;
// Internal names of the classes whose natives were wrapped while attached or
// on Java 9 and newer (their redefinitions must wrap again). Under ourLock.
extern StringSet& wrappedClasses;

// Statistics of the classes that reached the statistics step.
extern i64 classesProcessed;
extern i64 classesInstrumented;
extern i64 instrumentationTimeNs;

// The JVMTI ClassFileLoadHook. Takes ourLock for the whole call; leaves the
// class unchanged (no new bytes) when it does not transform it, and lets no
// exception out.
void JNICALL classFileLoadHook(jvmtiEnv* env, JNIEnv* jni, jclass classBeingRedefined, jobject loader,
                               const char* name, jobject protectionDomain, jint classDataLength,
                               const unsigned char* classData, jint* newClassDataLength,
                               unsigned char** newClassData);

// The class transformer; className is the internal name. On a change it
// sets the new length and bytes (JVMTI memory of mainEnv, which the JVM
// takes over), otherwise it leaves them untouched. Broken invariants raise
// ZORRuntimeException: callers other than the hook catch it themselves.
// Runs under ourLock.
void instrumentClass(const ZString& className, i32 length, const unsigned char* bytes, jint* newLength,
                     unsigned char** newBytes, bool shouldWrap, bool skipTracingAndAllocation);

// The class file of the bytes; null, with the skip "invalid class" logged for
// javaName, when the model cannot read them.
std::unique_ptr<ClassFile> readClassOrSkip(const ZString& javaName, i32 length, const unsigned char* bytes);
// Logs phase prefix + reason + ": " + javaName.
void logClassSkip(const ZString& javaName, const char* reason);
// Appends "[-1] " before the JVMTI environment exists, nothing in the live
// phase, else "[<phase>] ".
void phaseLogPrefix(ZString& out);
// Whether the statistics summary is logged after the given number of
// processed classes (always with the debug feature "bci_times").
bool isClassStatisticsLogged(i64 processed, bool bciTimes);
// Reads the debug switches and internal options the transformer caches
// once, again (they are fixed at their first use otherwise).
void refreshTransformerSwitches();

// Redefines com.zorvane.runtime.Callback with the bodies of the running
// profiling modes (statusWord); called after a mode starts or stops, without
// ourLock held (fatal otherwise): the bodies are chosen under ourLock and the
// class is redefined after it is released. Installations follow each other
// from that choice to the end of the redefinition, so the class ends with
// the bodies of the last modes.
void installCallbackClass(JNIEnv* env);
// Retransforms the loaded classes named in largeMethodClasses (their
// rewrite depends on whether CPU tracing runs); makes no JVMTI call when
// the set is empty. Without ourLock held.
void retransformLmc(JNIEnv* env);
// Replaces every attribute of method targetName by a copy of those of
// method sourceName (both with the descriptor).
void copyMethodBody(ClassFile& classFile, const ZString& targetName, const ZString& sourceName,
                    const ZString& descriptor);
