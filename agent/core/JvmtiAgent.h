#pragma once

#include <jni.h>
#include <jvmti.h>

#include "foundation/Types.h"
#include "foundation/WinTime.h"
#include "foundation/ZString.h"

// The agent's spine: the entry points the JVM finds by name, the main
// initialisation both start paths share, the JVM checks, the JVMTI
// environments with their event callbacks, and the start-up phases.

// Source name of the location texts of this code ("JvmtiAgent:322").
inline constexpr const char* kJvmtiAgentSource = "JvmtiAgent";

// Result of agentMain; at JVM start a non-zero code is the exit status, on
// attach it is the attach result.
enum StartupReturnCodes : i32 {
    STARTUP_OK = 0,
    STARTUP_NO_JVMTI = 1,
    STARTUP_JVMTI_TOO_OLD = 2,
    STARTUP_INVALID_OPTIONS = 3,
    STARTUP_JAVA_TOO_OLD = 4,
    STARTUP_CAPABILITIES_REFUSED = 6,
    STARTUP_NO_RUNTIME_ARCHIVE = 8,
    STARTUP_ATTACH_NO_JNI = 9,
    STARTUP_ATTACH_INIT_FAILED = 10,
    STARTUP_JAVA_TOO_NEW = 16,
};

// Exit codes with which the start-up code ends the process itself.
inline constexpr i32 kExitVmInitFailed = 20;
inline constexpr i32 kExitNoTaggingEnv = 21;
inline constexpr i32 kExitTaggingEnvRefused = 22;
inline constexpr i32 kExitNoJvmti = 23;

extern "C" {
JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void* reserved);
JNIEXPORT jint JNICALL Agent_OnAttach(JavaVM* vm, char* options, void* reserved);
JNIEXPORT void JNICALL Agent_OnUnload(JavaVM* vm);
JNIEXPORT jint JNICALL JVM_OnLoad(JavaVM* vm, char* options, void* reserved);
}

// ---- entry points and main initialisation ----

// ZOR_STARTUP_OPTIONS_PRE + "," + options + "," + ZOR_STARTUP_OPTIONS_POST,
// outer commas trimmed.
ZString mergeStartupOptions(const ZString& options);
i32 agentMain(JavaVM* vm, const ZString& fullOptions);
// Ends the process through the runtime's normal exit; never returns.
[[noreturn]] void exitProcess(i32 code);

// ---- JVM checks and capabilities ----

void reportJavaTooOld();
void reportUnsupportedJavaVersion(const ZString& version);
ZString getSystemProperty(const char* name);

// What the identification steps learned, kept for the later steps.
struct JvmIdentity {
    i32 jvmtiVersion = 0;
    ZString vendor;
    ZString version;
    ZString specVersion;
    ZString info;
    bool tooOld = false;
};

// Version, identification, too-old decision and heap sampling (before the
// option string is parsed); returns 0 or STARTUP_JVMTI_TOO_OLD.
i32 identifyJvm(JvmIdentity& jvm);
// The property dump, the too-old refusal and the Java major version check
// (after the parse); returns 0, STARTUP_JAVA_TOO_OLD or STARTUP_JAVA_TOO_NEW.
i32 checkJavaVersion(const JvmIdentity& jvm);
// The Java major version that a java.vm.version text gives on Java 9 and
// newer (specVersion decides when the version gives 0).
i64 javaMajorVersion(const ZString& vmVersion, const ZString& specVersion);
// The old-JVM rules of the too-old decision.
bool isJvmTooOld(const ZString& vendor, const ZString& version, const ZString& classVersion, bool ibm,
                 bool java9OrNewer);
// Fills and requests the capability set; returns 0 or
// STARTUP_CAPABILITIES_REFUSED (after printing the refusal).
i32 requestCapabilities();

// ---- JVMTI environments and event callbacks ----

jvmtiEnv* createTaggingEnv(bool withObjectFree);
void setEventCallbacks(jvmtiEnv* env, const jvmtiEventCallbacks* callbacks);
// Creates the seven tag-space environments, installs the main callbacks and
// enables the events that run for the agent's whole life.
void setUpEnvironmentsAndEvents();
// Disposes every environment that exists (a failed attach).
void disposeAllEnvironments();

void JNICALL objectFree(jvmtiEnv* env, jlong tag);
void JNICALL classLoadingObjectFree(jvmtiEnv* env, jlong tag);
void JNICALL objectMapObjectFree(jvmtiEnv* env, jlong tag);
// The one dispatch of the three object-free callbacks: a freed tag goes to
// the owner its top bits name (FreedTagOwner), whichever environment's
// callback the JVM gave it to.
void handFreedTagToItsOwner(jlong tag);
void JNICALL exceptionEvent(jvmtiEnv* env, JNIEnv* jni, jthread thread, jmethodID method, jlocation location,
                            jobject exception, jmethodID catchMethod, jlocation catchLocation);
void JNICALL exceptionCatch(jvmtiEnv* env, JNIEnv* jni, jthread thread, jmethodID method, jlocation location,
                            jobject exception);
void JNICALL classLoad(jvmtiEnv* env, JNIEnv* jni, jthread thread, jclass klass);
void JNICALL classPrepare(jvmtiEnv* env, JNIEnv* jni, jthread thread, jclass klass);
void JNICALL sampledObjectAlloc(jvmtiEnv* env, JNIEnv* jni, jthread thread, jobject object, jclass klass,
                                jlong size);
void JNICALL compiledMethodLoad(jvmtiEnv* env, jmethodID method, jint codeSize, const void* codeAddress,
                                jint mapLength, const jvmtiAddrLocationMap* map, const void* compileInfo);
void JNICALL compiledMethodUnload(jvmtiEnv* env, jmethodID method, const void* codeAddress);
void JNICALL dynamicCodeGenerated(jvmtiEnv* env, const char* name, const void* address, jint length);

// ---- start-up phases, agent threads and thread registration ----

void JNICALL vmStart(jvmtiEnv* env, JNIEnv* jni);
void JNICALL vmInit(jvmtiEnv* env, JNIEnv* jni, jthread thread);
void JNICALL vmDeath(jvmtiEnv* env, JNIEnv* jni);
void JNICALL threadStart(jvmtiEnv* env, JNIEnv* jni, jthread thread);
void JNICALL threadEnd(jvmtiEnv* env, JNIEnv* jni, jthread thread);

// VMStart work: registers the Callback natives.
void agentStart(JNIEnv* jni);
// VMInit work shared with the attach path; false when Core.init refused.
bool agentInit(JNIEnv* jni);
void onStartProfiling(JNIEnv* jni);
void registerThread(JNIEnv* jni, jthread thread, ThreadHandle threadHandle, i64 threadId);
void loadAllMethodIds(JNIEnv* jni);
void JNICALL oomeDetectorThreadMain(jvmtiEnv* env, JNIEnv* jni, void* arg);
