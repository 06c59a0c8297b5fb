/*
 * Keeps the JVM's exception events switched on just while the mode words call for them. Each
 * update derives the wanted state from capabilityWord and statusWord and touches the JVM only when
 * it differs from the cached flag. Callers hold ourLock, while readers of the flag take no lock.
 */
#include "core/ExceptionEvents.h"

#include <jvmti.h>

#include <atomic>

#include "core/JvmtiAgent.h"
#include "foundation/JavaGlobals.h"
#include "state/JavaGlobals.h"

namespace {

constexpr u64 kExceptionEventsNotUsed = 0x4000;
constexpr u64 kExceptionTelemetry = 0x400;
constexpr u64 kCpuKind = 0x100C;
constexpr u64 kCpuTracing = 0xC;

// Changed only under ourLock; read without it.
std::atomic<bool> enabled{false};

void setEvent(jvmtiEventMode mode, jvmtiEvent event, i32 line) {
    checkJvmtiError(mainEnv->SetEventNotificationMode(mode, event, nullptr), kJvmtiAgentSource, line);
}

}  // namespace

bool exceptionEventsNeeded(u64 capabilities, u64 status) {
    if ((capabilities & kExceptionEventsNotUsed) != 0) return false;
    // Tracing needs both bits of 0xC: sampling (4) gives 4 and call counting (0x1004) gives
    // 0x1004, so neither matches.
    return (status & kExceptionTelemetry) != 0 || (status & kCpuKind) == kCpuTracing;
}

void updateExceptionEvents(ScopedLock&) {
    if (mainEnv == nullptr) return;
    const bool needed = exceptionEventsNeeded(capabilityWord, statusWord);
    if (needed == enabled.load()) return;
    const jvmtiEventMode mode = needed ? JVMTI_ENABLE : JVMTI_DISABLE;
    setEvent(mode, JVMTI_EVENT_EXCEPTION, 1279);
    setEvent(mode, JVMTI_EVENT_EXCEPTION_CATCH, 1280);
    enabled.store(needed);
}

void setUpExceptionEvents(ScopedLock& lock) {
    enabled.store(false);
    updateExceptionEvents(lock);
}

bool exceptionEventsEnabled() { return enabled.load(); }
