#pragma once

#include "foundation/ScopedLock.h"
#include "foundation/Types.h"

// The JVMTI Exception and ExceptionCatch events cost the application even
// when their handlers return at once: while they are enabled the JIT compiles
// every throw with a deoptimising trap. So they are enabled only while a
// running mode needs them: exception telemetry (statusWord 0x400) or CPU
// tracing (statusWord & 0x100C == 0xC), and never when the agent does not use
// exception events (capabilityWord 0x4000). The capability itself stays
// requested for the agent's whole life.

// The events are needed with these mode words.
bool exceptionEventsNeeded(u64 capabilities, u64 status);

// Enables or disables the two events to match the mode words as they stand.
// Call it under ourLock after every change of statusWord that starts or stops
// exception telemetry or CPU tracing (and once at start-up).
void updateExceptionEvents(ScopedLock& lock);

// Start-up, on a main environment just made (none of its events enabled):
// enables the events when the start-up mode words need them.
void setUpExceptionEvents(ScopedLock& lock);

// The events are enabled now.
bool exceptionEventsEnabled();
