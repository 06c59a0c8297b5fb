/*
 * Reads the CPU sampling settings from text made of "name=value" lines. applySamplingSettings
 * parses the built-in text first and the given text over it, so a number missing from the given
 * text keeps its default.
 */
#include "database/SamplingSettings.h"

#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"

// Never destroyed: the sampler thread may still read it at exit.
SamplingSettings& samplingSettings = *new SamplingSettings();

namespace {

// A positive decimal value, capped at 0x7FFFFFFF; 0 for anything else.
i32 positiveValue(const ZString& text) {
  const i64 v = ZString::parseLong(text.text);
  if (v <= 0) {
    return 0;
  }
  // Without the cap the cast would wrap: 3000000000 would become -1294967296 instead of
  // 2147483647.
  return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(v);
}

}  // namespace

void parseSamplingSettings(SamplingSettings& settings, const ZString& text) {
  ZVector<ZString> lines;
  parseListLines(&lines, text);
  const ZString walltime("walltime=");
  const ZString period("sampling_period_ms=");
  const ZString threshold("cpu_threshold_ms=");
  for (i32 i = 0; i < lines.size; i++) {
    const ZString& line = lines.get(i);
    ZString rest;
    if (line.afterPrefix(walltime, &rest)) {
      settings.walltimePatterns.add(rest);
    } else if (line.afterPrefix(period, &rest)) {
      const i32 v = positiveValue(rest);
      // A bad or non-positive number leaves the earlier value, and the last good line wins: 50
      // followed by 0 stays 50. Patterns, in contrast, add up.
      if (v > 0) settings.samplingPeriodMs = v;
    } else if (line.afterPrefix(threshold, &rest)) {
      const i32 v = positiveValue(rest);
      if (v > 0) settings.cpuThresholdMs = v;
    }
  }
}

void applySamplingSettings(SamplingSettings& settings, const ZString& text) {
  settings.cpuThresholdMs = 10;
  parseSamplingSettings(settings, ZString(defaultSamplingSettingsText));
  // Must stand between the two parses: it drops the patterns of the defaults and keeps those of
  // text.
  settings.walltimePatterns.size = 0;
  parseSamplingSettings(settings, text);
  ZString line("SamplingSettings: sampling_period_ms = ");
  line.append(static_cast<long long>(settings.samplingPeriodMs));
  if (text.length == 0 || text.equals(defaultSamplingSettingsText)) {
    line.append(" (default)");
  } else {
    line.append('\n');
    line.append(text);
  }
  logMessage(line, nullptr);
}
