/*
 * Turns a text of key=value lines into the settings that adaptive tracing reads, and logs the
 * values in force. Applying a text parses the default text first and the given text over it, so a
 * key that the given text lacks falls back to the default text. Wall-time patterns add up instead
 * of being overwritten, so they are emptied between the two passes.
 */
#include "database/TracingSettings.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/AgentLog.h"
#include "foundation/CommonUtils.h"

TracingSettings& tracingSettings = *new TracingSettings();

void parseTracingSettings(TracingSettings& settings, const ZString& text) {
    ZVector<ZString> lines;
    parseListLines(&lines, text);
    for (i32 i = 0; i < lines.size; i++) {
        const ZString& line = lines[i];
        ZString rest;
        if (line.afterPrefix("walltime=", &rest)) {
            settings.walltimePatterns.add(rest);
        } else if (line.afterPrefix("adaptive=", &rest)) {
            // A value other than true or false leaves the setting as it was.
            if (rest.equals("true")) {
                settings.adaptive = true;
            } else if (rest.equals("false")) {
                settings.adaptive = false;
            }
        } else if (line.afterPrefix("adaptive_min_method_invocation_count=", &rest)) {
            settings.minInvocationCount = static_cast<i32>(ZString::parseLong(rest.text));
        } else if (line.afterPrefix("adaptive_max_average_method_time_ns=", &rest)) {
            settings.maxAverageTimeNs = static_cast<i32>(ZString::parseLong(rest.text));
        } else if (line.afterPrefix("adaptive_min_method_time_percent=", &rest)) {
            // Text that doesn't start with a number gives 0 here.
            settings.minTimePercent = std::strtod(rest.text, nullptr);
        }
    }
}

void applyTracingSettings(TracingSettings& settings, const ZString& text) {
    parseTracingSettings(settings, ZString(defaultTracingSettingsText));
    // Without this the default patterns would stay in force beside those of the given text.
    settings.walltimePatterns.removeRange(0, settings.walltimePatterns.size);
    parseTracingSettings(settings, text);
    char percent[64];
    std::snprintf(percent, sizeof(percent), "%.3f", settings.minTimePercent);
    ZString line("TracingSettings: a=");
    line.append(settings.adaptive ? 1 : 0);
    line.append(" min_cnt=");
    line.append(settings.minInvocationCount);
    line.append(" max_avg=");
    line.append(settings.maxAverageTimeNs);
    line.append(" min_%=");
    line.append(percent);
    if (text.length == 0 || text.equals(defaultTracingSettingsText)) {
        line.append(" (default)");
    } else {
        line.append("\n");
        line.append(text);
    }
    logMessage(line);
}
