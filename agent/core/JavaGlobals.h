#pragma once

#include "core/ProbeModeList.h"
#include "foundation/Types.h"

// Process-wide state of the agent core.

// What the agent may and can do in this JVM (fixed at start-up).
extern u64 capabilityWord;
// Which recordings run now.
extern u64 statusWord;

// The JVM is an IBM JVM.
extern bool ourIsIbm;

// Probe activity modes asked for at start-up (never destroyed: the JVM may
// still call the agent while static destructors run).
extern ProbeModeList& startupProbeModes;
