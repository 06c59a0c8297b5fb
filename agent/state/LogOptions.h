#pragma once

#include "foundation/ZString.h"
#include "state/Options.h"

// Applies the options that concern the agent log (log directory, session
// name, united mode, time stamps, size limit, quiet, _exit_on_exception, _ps)
// before anything else is parsed or logged. Flags are only ever set here.
void applyLogOptions(Options& options, const ZString& optionText);
