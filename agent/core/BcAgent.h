#pragma once

#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Chaining of the Brindlecot agent: the same library, installed as
// "libbrindlecot.so" ("brindlecot.dll" is accepted too; a copy, not a
// symbolic link) in a pair of directories <base>/32 and <base>/64, passes
// itself on to the child JVMs that the profiled application starts: the
// child finds "-agentlib:brindlecot=<options>" in JAVA_TOOL_OPTIONS and the
// library in LD_LIBRARY_PATH. Installed under any other name it never chains
// (a warning in the log, nothing changed).

// The two agent directories ("<base>/32:<base>/64") derived from this
// library's own path; empty (with a warning) when it is not installed so.
ZString getBcAgentLibraryDirs();
// The same for a given library path.
ZString bcAgentLibraryDirsOf(const ZString& libraryPath);

// Once per process: fixes the agent directories and the JAVA_TOOL_OPTIONS
// value without Brindlecot tokens, and puts the directories in front of
// LD_LIBRARY_PATH. Later calls return at once.
void prepareBcAgentEnvironment();

// "\"-agentlib:brindlecot=<this agent's full option string>\"", one token
// that a child JVM reads back as that option exactly. The JVM takes a part
// of a JAVA_TOOL_OPTIONS token between double quotes (or between single
// quotes) as it is, without the quotes, and knows no escapes: so every
// double quote of the options closes the double-quoted part, stands alone
// between single quotes, and opens the next part ("'\"'").
ZString bcAgentOption();

// JAVA_TOOL_OPTIONS of this process with the agent token in front of the
// other options, or with the other options alone. Nothing changes when the
// library does not chain.
void setJavaToolOptionsWithAgent();
void setJavaToolOptionsWithoutAgent();

// The environment entries a child process needs for the agent:
// "LD_LIBRARY_PATH", the directories, "JAVA_TOOL_OPTIONS", the agent token;
// nothing when the library does not chain.
void bcEnvKeysAndValues(ZVector<ZString>& out);

// Splits an option text at white space outside quotes; a single or double
// quote opens a quoted part that the same kind of quote closes, and quote
// characters stay in their token. Empty tokens are left out.
void splitCommandLine(const ZString& text, ZVector<ZString>& tokens);

// For the tests: the preparation runs again, for the given library path
// (null: this library's own).
void resetBcAgentEnvironment(const ZString* libraryPath);
