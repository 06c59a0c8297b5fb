#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The settings of CPU sampling ("sampling.txt"): the wall-time method
// patterns, the period between two sampling passes and the CPU threshold.
struct SamplingSettings {
  ZVector<ZString> walltimePatterns;
  i32 samplingPeriodMs = 20;
  i32 cpuThresholdMs = 10;
};

// The settings in force; its period is the sampler thread's sleep. Changed
// under ourLock.
extern SamplingSettings& samplingSettings;

// Reads the settings lines of text into settings ("walltime=",
// "sampling_period_ms=", "cpu_threshold_ms="); other lines are ignored.
void parseSamplingSettings(SamplingSettings& settings, const ZString& text);
// The built-in defaults without their wall-time patterns, then text; logs
// the period.
void applySamplingSettings(SamplingSettings& settings, const ZString& text);
