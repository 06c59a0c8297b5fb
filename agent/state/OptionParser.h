#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "state/Options.h"
#include "state/ProbeModeList.h"

// The agent option string: comma-separated pieces, each a bare word or
// name=value. Values may be written as "ZORQUOTED" followed by hexadecimal
// digit pairs. Options::parse is declared with Options.

// Parses the start-up options into options in apply mode; prints the error
// and the usage text. False when the agent must not start.
bool parseStartupOptions(Options& options, const ZString& text);

// The parser's error text for an option string (empty when it is valid),
// checked in validation mode on throw-away options and mode words, so that
// nothing of the running agent changes.
ZString validateStartupOptionsText(const ZString& text);

// The real value of an option value that may be quoted.
ZString decodeQuotedOption(const ZString& value);

// True, and the decoded rest in value, when option begins with prefix.
bool optionValue(const ZString& option, const ZString& prefix, ZString& value);
bool optionValue(const ZString& option, const char* prefix, ZString& value);

// "a" or "a-b" with 1 <= a <= b <= 65535.
bool parsePortRange(const ZString& value, i32& from, i32& to);

// Sets (or, with mode -1, removes) the mode of every listed probe that the
// name or "*" pattern selects.
void setProbeModeByPattern(ProbeModeList& list, const ZString& name, i32 mode);

// ".Name" stands for a built-in probe.
ZString builtinProbeName(const ZString& name);

// Lower-cases "A" to "Z" in place.
// The piece is exactly the option text (same length, same bytes).
bool isOption(const ZString& piece, const char* option);
// The text holds sought somewhere.
bool containsText(const ZString& text, const char* sought);
void toLowerCase(ZString& text);

// The text that the option "help" prints.
ZString optionsUsageText();
