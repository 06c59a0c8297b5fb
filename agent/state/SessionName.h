#pragma once

#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Short, human-readable names of profiled processes, derived from their
// command lines: the main class, the jar, a known server or the profiler's
// own user interface.

// The name of a process from its arguments (the executable first). With
// forOwnProcess the profiler's own user interface gets its fixed names.
ZString sessionNameFromCommandLine(const ZVector<ZString>* args, bool forOwnProcess);

// fileName without a trailing suffix; the suffix test ignores case.
ZString jarNameStem(const ZString& fileName, const ZString& suffix);

// Every {NAME} in text replaced by the value of the environment variable NAME.
ZString expandEnvironmentReferences(const ZString& text);
