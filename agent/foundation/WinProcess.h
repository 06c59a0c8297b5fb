#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"
#include "foundation/ZVectorSafe.h"

// Processes of the machine: ids, command lines, executables and owners, read
// from /proc. Texts are UTF-8 (UTF-16 only where the caller asks for it).

// The own process id, read once.
i32 getProcessId();

// The arguments of the own command line as the launcher passed them.
void getOwnCommandLine(ZVector<ZString>& args);
// Appends the arguments of a process's command line, the program first.
// A process without a readable command line gives its executable path
// alone, or nothing when that is unknown too.
void getCommandLineByPid(ZVector<ZString>& args, i32 pid);
// The command line of a process as one UTF-16 text: the arguments joined by
// blanks, quoted where they hold blanks or quotes; empty on any failure.
ZWString readProcessCommandLine(i32 pid);
// The full path of a process's executable; when that cannot be read (a
// process of another user, a kernel thread) the executable's name; empty
// when the process is unknown.
ZString getProcessPathByPid(i32 pid);

// Appends the ids of the other processes whose executable is a Java launcher
// ("java", "javaw"), "wasservice" or begins with "tomcat" (a ".exe" ending is
// ignored; case does not matter). A null output is fatal.
void getSpecialJavaPids(ZVector<i32>* pids);
// The ids of all processes in ascending order; nothing when /proc cannot be
// read.
void listProcessIds(ZVectorSafe<i32>& out);

// The user id owning a process; -1 when the process cannot be looked at.
i64 getProcessOwnerUid(i32 pid);
// The account name of a user id; empty when the user database has none.
ZString getUserNameByUid(i64 uid);
// The account name of the process's effective user; empty on failure.
ZString getUserName();

// Elevated start of a program: not available on this platform; always false
// (exitCode untouched).
bool runAsAdministrator(const ZString& program, const ZString& parameters, i32* exitCode, bool hidden);

// dlopen of the library and dlsym of the name; null (and the library released
// again) when the name is missing.
void* loadLibraryFunction(const char* library, const char* name);
