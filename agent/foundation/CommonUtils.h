#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Text helpers used wherever the agent reads configuration: C text
// duplication, the wildcard matcher, settings texts with their built-in
// defaults, and the list/split/trim trio.

// A heap copy (malloc) of a NUL-terminated text; the caller frees it.
// A null text gives null.
char* duplicateString(const char* text);

// True when the whole text matches the pattern. The only special character
// is '*' (any run of characters, also an empty one); case matters. A null
// pattern matches everything; a null text counts as the empty text.
bool wildcardMatch(const char* pattern, const char* text);
bool wildcardMatch(const char16_t* pattern, const char16_t* text);
bool wildcardMatch(const ZString& pattern, const ZString& text);

// Built-in defaults of the settings texts, used when the file is absent.
extern const char* const defaultSamplingSettingsText;         // "sampling.txt"
extern const char* const defaultTracingSettingsText;          // "tracing.txt"
extern const char* const defaultTriggersText;                 // "triggers.txt"
extern const char* const defaultDisableNativesText;           // "disable_natives.txt"
extern const char* const defaultProbeIgnoredPrefixesText;     // "probe_ignored_prefixes.txt"
extern const char* const defaultBciFilterText;                // "bci_filter.txt"

// The content of a settings text: the file at `path` when it is not empty,
// else the file `name` in the settings folder. An existing file gives its
// content, even an empty one (CR LF read as LF); a file that is missing or
// refused (readRegularFile: not a regular file, larger than
// kSettingsTextLimit, unreadable; logged) gives a copy of `defaultText`.
// name and defaultText must not be null.
ZString readSettingsFile(const ZString& path, const char* name, const char* defaultText);

// Empties `entries`, then appends the trimmed lines of `text` that are
// neither empty nor begin with '#'. A null `entries` is fatal.
void parseListLines(ZVector<ZString>* entries, const ZString& text);

// Appends the non-empty pieces of `text` between any of the delimiter bytes.
// The output is not emptied first.
void split(const ZString& text, const char* delimiters, ZVector<ZString>& pieces);

// A copy without leading and trailing bytes of value 1 to 32 (unsigned).
ZString trim(const ZString& text);
