/*
 * Defines the core's mode words and start-up probe list.
 */
#include "core/JavaGlobals.h"

u64 capabilityWord = 0x140;
u64 statusWord = 0x10600;

bool ourIsIbm = false;

ProbeModeList& startupProbeModes = *new ProbeModeList;
