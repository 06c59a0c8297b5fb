#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Folders the agent writes to, environment variables, and texts of dates and
// error numbers. All texts are UTF-8.

// The one way paths are joined: dir + '/' + name, without a second
// separator when dir already ends with '/' or '\'; name alone when dir is
// empty.
ZString joinPath(const ZString& dir, const ZString& name);

// The system temporary directory ($TMPDIR, else /tmp), ending with '/'.
ZString getTempDirectory();
// name in dir, or in the temporary directory when dir is empty.
ZString tempFilePath(const ZString& dir, const ZString& name);
// The home directory of the process's user from the user database, else
// $HOME, else "/".
ZString getUserProfileDirectory();
// ZORVANE_HOME when set and not empty, else the user profile directory.
ZString getHomeDirectory();
// <home>/.zor/<name>: the settings folder and the entries below it.
ZString getSettingsDirectory(const ZString& name);
// The current directory; empty when it cannot be read.
ZString getCurrentDirectory();

// The value of an environment variable; empty when unset or empty.
ZString getEnvironmentVariable(const char* name);
// Logs "z_setenv: <name>=<value>", then sets the variable.
void z_setenv(const char* name, const char* value);

// The C library's message for an error number; empty when it has none.
ZString getErrnoText(i32 number);
// The local date as YYYYMMDD.
ZString getDateText();
// The local time as YYYY-MM-DD HH:MM:SS.mmm.
ZString getLocalTimeText();
