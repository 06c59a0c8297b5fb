// Process, session and agent services of com.zorvane.Natives: other
// processes' command lines, executables, owners, bitness and CPU times, the
// session names of profiled processes, the agents' markers, option checks and
// the library's log.

#include <jni.h>

#include "core/MarkersOnSharedMemory.h"
#include "foundation/AgentLog.h"
#include "foundation/JniUtils.h"
#include "foundation/ProcessInfo.h"
#include "foundation/Types.h"
#include "foundation/WinProcess.h"
#include "foundation/WinSystem.h"
#include "foundation/WinTime.h"
#include "foundation/ZString.h"
#include "state/OptionParser.h"
#include "state/SessionName.h"
#include "toolnatives/ToolNativeBoundary.h"
// retransformClass works only inside a profiled JVM, where the profiling
// database exists, and runs the agent's class transformer.
#include "classfile/MethodPattern.h"
#include "database/DB.h"
#include "foundation/CriticalSection.h"
#include "foundation/JavaGlobals.h"
#include "instrumentation/Instrumentation.h"

namespace {

// Answers Java calls by handing them to process, marker, option and log helpers and turning the
// results into Java strings, arrays or numbers. Natives that build Java objects run their body as
// a lambda inside runAtToolBoundary, which gets a unit, a line label and, where there is a result,
// a fallback of the result type. Some queries that return a bare number or flag call the helper
// directly. No mutable state is kept here; retransformClass alone works with the agent's ourDb and
// ourLock.
constexpr const char* kUnit = "ProcessUtilityNatives.cpp";
constexpr i32 kLineRetransformClass = 40;
constexpr i32 kLineRetransformFailure = 44;
// Several natives share this label, so a report that carries it points to a group of natives and
// not to a single one.
constexpr i32 kLineProcesses = 60;
constexpr i32 kLineOptions = 80;
constexpr i32 kLineAdministrator = 100;
constexpr i32 kLineMarkers = 120;
constexpr i32 kLineProcessId = 140;

ZVector<ZString> commandLineOf(i32 pid) {
  ZVector<ZString> args;
  getCommandLineByPid(args, pid);
  return args;
}

}  // namespace

// A null result has two meanings: with a Java exception raised the call failed, without one the
// transformer produced no replacement bytes.
ZOR_TOOL_NATIVE(jbyteArray)
Java_com_zorvane_Natives_retransformClass(JNIEnv* env, jclass, jstring className, jbyteArray classBytes) {
  return runAtToolBoundary(env, kUnit, kLineRetransformClass, static_cast<jbyteArray>(nullptr), [&]() -> jbyteArray {
    if (ourDb == nullptr) {
      throwRuntimeException(env, "must run with the profiler agent");
      return nullptr;
    }
    ZVector<unsigned char> bytes;
    jbyteArrayToVector(env, &bytes, classBytes);
    ZString name = jstringToUtf(env, className);
    jint newLength = 0;
    unsigned char* newBytes = nullptr;
    {
      // As in the class-file load hook: the transformer runs under ourLock.
      ScopedLock lock(&ourLock, "ProcessUtilityNatives.cpp:40");
      // Caught inside the lock's scope, because only here are the class name for the log and the
      // half-finished newBytes still at hand. Returning from the handler also ends the scope and
      // so releases ourLock.
      try {
        instrumentClass(name, bytes.size, bytes.data, &newLength, &newBytes, false, false);
      } catch (const ZORRuntimeException&) {
        reportCaughtException(kUnit, kLineRetransformFailure);
        logMessage(ZString("warning: the previous exception happened while processing ") + name);
        // The transformer may have set the buffer before it threw; newBytes starts as null, so the
        // test tells the two cases apart.
        if (newBytes != nullptr) jvmtiDeallocate(newBytes);
        throwRuntimeException(env, "Native exception happened - see the log");
        return nullptr;
      }
    }
    // Both values start as 0 and null, so a transformer that sets neither ends here.
    if (newLength <= 0 || newBytes == nullptr) return nullptr;
    ZVector<unsigned char> transformed(newBytes, newLength);
    // Release the buffer only after transformed has been built from it; the Java array is made
    // from transformed, so newBytes is not needed again.
    jvmtiDeallocate(newBytes);
    return vectorToJbyteArray(env, &transformed);
  });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getHostName(JNIEnv* env, jclass) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jstring>(nullptr),
                           [&]() -> jstring { return newStringUtf(env, getHostName()); });
}

ZOR_TOOL_NATIVE(jlong) Java_com_zorvane_Natives_createMutex(JNIEnv* env, jclass) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jlong>(0),
                           [&]() -> jlong { return createRunningMutex(); });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getCommandLineByPid(JNIEnv* env, jclass, jint pid) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jstring>(nullptr), [&]() -> jstring {
    ZVector<ZString> args = commandLineOf(pid);
    ZString joined;
    for (i32 i = 0; i < args.size; i++) {
      // The separator goes before every argument but the first: "java", "-cp", "a.jar" become
      // "java\n-cp\na.jar" with no newline at the end. An empty list leaves joined empty.
      if (i > 0) joined.append('\n');
      joined.append(args.get(i));
    }
    return newStringUtf(env, joined);
  });
}

// Works the name out from the arguments of the process, whereas getSessionNameFromMarker looks it
// up by process id.
ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getSessionNameByCommandLine(JNIEnv* env, jclass, jint pid) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jstring>(nullptr), [&]() -> jstring {
    ZVector<ZString> args = commandLineOf(pid);
    return newStringUtf(env, sessionNameFromCommandLine(&args, false));
  });
}

ZOR_TOOL_NATIVE(jintArray) Java_com_zorvane_Natives_getSpecialJavaPids(JNIEnv* env, jclass) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jintArray>(nullptr), [&]() -> jintArray {
    ZVector<i32> pids;
    getSpecialJavaPids(&pids);
    return vectorToJintArray(env, &pids);
  });
}

// Runs without the boundary, so it relies on the helper letting no C++ exception out into the JVM.
ZOR_TOOL_NATIVE(jboolean) Java_com_zorvane_Natives_is64BitMachine(JNIEnv*, jclass) {
  return is64BitMachine() ? JNI_TRUE : JNI_FALSE;
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_validateStartupOptions(JNIEnv* env, jclass, jstring options) {
  return runAtToolBoundary(env, kUnit, kLineOptions, static_cast<jstring>(nullptr), [&]() -> jstring {
    // A null argument raises an exception here, while validateMethodPattern answers it with a
    // text. The validation text is passed on as it is; an empty one is not turned into null.
    if (options == nullptr) {
      throwRuntimeException(env, "parameter is null");
      return nullptr;
    }
    return newStringUtf(env, validateStartupOptionsText(jstringToUtf(env, options)));
  });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getProcessType(JNIEnv*, jclass, jint pid) {
  // The cast keeps the bits, so a pid of -1 reaches the helper as 4294967295.
  return getProcessType(static_cast<u32>(pid));
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getProcessOwner(JNIEnv* env, jclass, jint pid) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jstring>(nullptr), [&]() -> jstring {
    ZString owner = getProcessOwnerName(pid);
    // An empty owner name becomes null, so Java has a single value to test for an unknown owner.
    return owner.length == 0 ? nullptr : newStringUtf(env, owner);
  });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_validateMethodPattern(JNIEnv* env, jclass, jstring pattern) {
  return runAtToolBoundary(env, kUnit, kLineOptions, static_cast<jstring>(nullptr), [&]() -> jstring {
    // The answers of the runtime's Callback.validateMethodPattern.
    if (pattern == nullptr) return newStringUtf(env, "methodPattern is null");
    const ZString error = methodPatternError(jstringToUtf(env, pattern));
    // Null means that the pattern is accepted; a string is the reason for refusing it.
    return error.length == 0 ? nullptr : newStringUtf(env, error);
  });
}

ZOR_TOOL_NATIVE(void) Java_com_zorvane_Natives_messageToLogFile(JNIEnv* env, jclass, jstring message) {
  runAtToolBoundary(env, kUnit, kLineOptions, [&] { logMessage(jstringToUtf(env, message)); });
}

ZOR_TOOL_NATIVE(jboolean) Java_com_zorvane_Natives_isAdministrator(JNIEnv*, jclass) {
  // Comparing with 0 instead of casting matters because jboolean has 8 bits: a nonzero result such
  // as 256 would be cut to 0.
  return isAdministrator() != 0 ? JNI_TRUE : JNI_FALSE;
}

// Returns a one-element array with the exit code, or null if the program could not be run, so a
// failure differs from an exit code of 0.
ZOR_TOOL_NATIVE(jintArray)
Java_com_zorvane_Natives_runAsAdministratorImpl(JNIEnv* env, jclass, jstring file, jstring parameters, jboolean wait,
                                                jboolean hidden) {
  return runAtToolBoundary(env, kUnit, kLineAdministrator, static_cast<jintArray>(nullptr), [&]() -> jintArray {
    if (file == nullptr) {
      throwRuntimeException(env, "file is null");
      return nullptr;
    }
    if (parameters == nullptr) {
      throwRuntimeException(env, "parameters are null");
      return nullptr;
    }
    i32 exitCode = 0;
    // Without wait no address is passed for the exit code, so exitCode stays 0 and Java receives
    // {0}. That value then says only that the launch succeeded, not how the program ended.
    if (!runAsAdministrator(jstringToUtf(env, file), jstringToUtf(env, parameters), wait ? &exitCode : nullptr,
                            hidden == JNI_TRUE)) {
      return nullptr;
    }
    ZVector<int> result;
    result.add(exitCode);
    return vectorToJintArray(env, &result);
  });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getLogFilePath(JNIEnv* env, jclass) {
  return runAtToolBoundary(env, kUnit, kLineOptions, static_cast<jstring>(nullptr),
                           [&]() -> jstring { return newStringUtf(env, LogConfig::logFilePath); });
}

ZOR_TOOL_NATIVE(jlong) Java_com_zorvane_Natives_getOtherProcessCpuTimeNs(JNIEnv*, jclass, jint pid) {
  return getOtherProcessCpuTimeNs(pid);
}

ZOR_TOOL_NATIVE(jlong) Java_com_zorvane_Natives_getTimeNsForTracing(JNIEnv*, jclass) { return getTimeNsForTracing(); }

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getPlatform(JNIEnv* env, jclass) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jstring>(nullptr),
                           [&]() -> jstring { return newStringUtf(env, getPlatformName()); });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getProcessPathByPid(JNIEnv* env, jclass, jint pid) {
  return runAtToolBoundary(env, kUnit, kLineProcesses, static_cast<jstring>(nullptr), [&]() -> jstring {
    ZString path = getProcessPathByPid(pid);
    // The first argument stands in when no path is found. It is the program as written on the
    // command line, so it may be relative or lack a directory. If there are no arguments either,
    // path stays empty and is not mapped to null.
    if (path.length == 0) {
      ZVector<ZString> args = commandLineOf(pid);
      if (args.size > 0) path = args.get(0);
    }
    return newStringUtf(env, path);
  });
}

ZOR_TOOL_NATIVE(jintArray) Java_com_zorvane_Natives_fillMarked(JNIEnv* env, jclass, jint typeMask) {
  return runAtToolBoundary(env, kUnit, kLineMarkers, static_cast<jintArray>(nullptr), [&]() -> jintArray {
    ZVector<int> triples;
    // False from collectMarkers gives null, which keeps that case apart from an empty array, where
    // the call succeeded but added nothing.
    if (!collectMarkers(static_cast<u32>(typeMask), triples)) return nullptr;
    return vectorToJintArray(env, &triples);
  });
}

ZOR_TOOL_NATIVE(jstring) Java_com_zorvane_Natives_getSessionNameFromMarker(JNIEnv* env, jclass, jint pid) {
  return runAtToolBoundary(env, kUnit, kLineMarkers, static_cast<jstring>(nullptr),
                           [&]() -> jstring { return newStringUtf(env, sessionNameOfPid(pid)); });
}

ZOR_TOOL_NATIVE(jint) Java_com_zorvane_Natives_getProcessID(JNIEnv* env, jclass, jlong processHandle) {
  return runAtToolBoundary(env, kUnit, kLineProcessId, static_cast<jint>(0), [&]() -> jint {
    // A process handle is the process id on this platform.
    if (processHandle == 0) assertionFailed("assertion failed", kUnit, kLineProcessId);
    // Narrows 64 bits to 32, which loses nothing as long as the handle holds a process id within
    // the range of jint.
    return static_cast<jint>(processHandle);
  });
}
