#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The one way the agent fails on a broken invariant: a log line naming the
// source place, with the native stack, then a ZORRuntimeException that
// unwinds (releasing every ScopedLock) to the nearest boundary.

// Carries nothing: everything about the failure is in the log line.
class ZORRuntimeException {};

// Logs "error at <file>:<line>: <message>" followed by the native stack and
// throws ZORRuntimeException.
[[noreturn]] void fatalError(const ZString& message, const char* file, i32 line);

// fatalError with text as the message ("assertion failed",
// "assertion failed: value is NULL", "db is NULL", ...).
[[noreturn]] void assertionFailed(const char* text, const char* file, i32 line);

// Appends the calling thread's native stack (at most 60 frames), one line
// per frame: "\n    [<module path>+0x<offset>]", or the bare address.
void appendNativeStackTrace(ZString& text);

// Appends "\n    " and the text of one frame address (as above).
void appendStackFrameText(ZString& text, u64 address);

// The loaded module that holds address: its path and base; path stays empty
// when no module holds it.
void findModuleOfAddress(u64 address, ZString& path, u64& base);

// Exactly 16 upper-case hexadecimal digits.
ZString toHex16(u64 value);

// The report of a boundary that caught an exception: logs
// "error: exception caught at <file>:<line>" with the process memory; with
// _exit_on_exception it then ends the process with exit code 1.
void reportCaughtException(const char* file, i32 line) noexcept;
