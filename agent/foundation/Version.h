#pragma once

// Version texts of the agent: the short form starts every log line, the long
// form is the product banner on the console.
namespace zor {
inline constexpr const char* kShortVersion = "31.4-277";
inline constexpr const char* kProductBanner = "[Zorvane Java Profiler 2031.4-b277]";
}  // namespace zor
