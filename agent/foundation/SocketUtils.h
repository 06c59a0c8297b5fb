#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Sends the whole buffer on a connected socket, retrying short sends. A
// closed peer gives a failure, never SIGPIPE. Failures are logged
// ("error: send failed: ...") and answered with false; a length below 1
// succeeds at once.
bool sendAll(i32 socket, const void* data, i32 length);

// The system's text of an error number followed by "; error code: " and the
// number in decimal.
ZString formatWindowsError(i32 code);
