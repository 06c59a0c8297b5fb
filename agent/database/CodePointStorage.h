#pragma once

#include "foundation/Types.h"
#include "foundation/ZMap.h"

// The frame key of a method and line: the method id for line <= 0, the
// packed form 0xC0000000 | line << 19 | method for small values, else a
// code-point record (0x80000000 | its index). Callers hold ourLock.
u32 codePointOf(i32 methodId, i32 line);
// The frame key of the first two forms, made without a record or a lock; 0
// when (method, line) needs a code-point record.
inline u32 packedCodePoint(i32 methodId, i32 line) {
  if (line < 1) return static_cast<u32>(methodId);
  if (methodId > 0x7FFFF || line > 2047) return 0;
  return 0xC0000000u | (static_cast<u32>(line) << 19) | static_cast<u32>(methodId);
}
// The code-point key of (method, line), its record created when new.
u32 newCodePoint(i32 methodId, i32 line);

// (line << 32) | method id, both unsigned 32-bit -> the code-point key.
extern ZMap<long long, i32>& codePoints;
