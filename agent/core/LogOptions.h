#pragma once

#include "core/Options.h"
#include "foundation/ZString.h"

// Applies the options that concern the agent log (log directory, session
// name, united mode, time stamps, size limit, quiet, _exit_on_exception, _ps)
// before anything else is parsed or logged. Flags are only ever set here.
void applyLogOptions(Options& options, const ZString& optionText);
