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

// What a native's boundary does with an allocation failure.
enum class OnOome {
    Assert,   // the native assertion, as for any other failure
    DbOome,   // "db::oome" (captureSnapshot, writeTables)
    Report,   // only reported (getEventTableDescription,
              // setMinimumRecordedLastingEventTime)
};

// The boundary of every native: no C++ exception crosses into the JVM. A
// fatal error (already logged) or an allocation failure is reported with the
// native's place and raised in Java as the native assertion, unless the
// native's rule for allocation failures says otherwise.
template <OnOome rule, class R, class F>
inline R boundary(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        reportCaughtException(kCoreNativesSource, line);
        if (rule == OnOome::DbOome) throwDbOome(env);
        if (rule == OnOome::Assert) throwNativeAssertion(env);
    } catch (...) {
        reportCaughtException(kCoreNativesSource, line);
        throwNativeAssertion(env);
    }
    return neutral;
}

template <OnOome rule, class F>
inline void boundary(JNIEnv* env, i32 line, F&& body) noexcept {
    boundary<rule>(env, line, 0, [&] {
        body();
        return 0;
    });
}

template <class R, class F>
inline R guarded(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    return boundary<OnOome::Assert>(env, line, neutral, static_cast<F&&>(body));
}

template <class F>
inline void guarded(JNIEnv* env, i32 line, F&& body) noexcept {
    boundary<OnOome::Assert>(env, line, static_cast<F&&>(body));
}

// The boundary of a native that needs the agent (its database, its JVMTI
// environments, its recordings): without the agent the caller gets "must run
// with the profiler agent" and the neutral value, and nothing else happens.
template <class R, class F>
inline R withAgent(JNIEnv* env, i32 line, R neutral, F&& body) noexcept {
    return guarded<R>(env, line, neutral, [&]() -> R { return agentPresent(env) ? body() : neutral; });
}

template <class F>
inline void withAgent(JNIEnv* env, i32 line, F&& body) noexcept {
    guarded(env, line, [&] {
        if (agentPresent(env)) body();
    });
}

}  // namespace corenatives
