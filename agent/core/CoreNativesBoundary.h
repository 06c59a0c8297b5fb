#pragma once

#include <jni.h>

#include <new>

#include "core/CoreNatives.h"
#include "database/DB.h"
#include "foundation/Fatal.h"
#include "foundation/JniUtils.h"

// The error boundary that every Callback native runs inside: no C++
// exception crosses into the JVM.

namespace corenatives {

// The natives that read or change the database first check that the
// agent runs: without it the Java caller gets "must run with the profiler
// agent" and the native returns a neutral value.
inline bool agentPresent(JNIEnv* env) {
    if (ourDb != nullptr) return true;
    throwRuntimeException(env, "must run with the profiler agent");
    return false;
}

// The boundary of every native: no C++ exception crosses into the JVM. A
// fatal error (already logged) or an allocation failure is reported with the
// native's place and raised in Java as the native assertion.
template <class R, class F>
inline R guarded(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

template <class F>
inline void guarded(JNIEnv* env, i32 line, F&& body) noexcept {
    guarded(env, line, 0, [&] {
        body();
        return 0;
    });
}

// captureSnapshot and writeTables: an allocation failure becomes "db::oome".
template <class R, class F>
inline R boundaryWithDbOome(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kCoreNativesSource, line);
        throwDbOome(env);
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

template <class F>
inline void boundaryWithDbOome(JNIEnv* env, i32 line, F&& body) noexcept {
    boundaryWithDbOome(env, line, 0, [&] {
        body();
        return 0;
    });
}

// getEventTableDescription and setMinimumRecordedLastingEventTime: an
// allocation failure is only reported.
template <class R, class F>
inline R boundaryReportingOome(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kCoreNativesSource, line);
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

template <class F>
inline void boundaryReportingOome(JNIEnv* env, i32 line, F&& body) noexcept {
    boundaryReportingOome(env, line, 0, [&] {
        body();
        return 0;
    });
}

}  // namespace corenatives
