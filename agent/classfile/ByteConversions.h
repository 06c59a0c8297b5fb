#pragma once

#include "foundation/Types.h"

// The big-endian u2 at bytes[index] and bytes[index + 1] of a code array
// of `length` bytes. A null array, a negative index or a u2 that does not
// lie wholly inside the array is fatal.
i32 bytesToU2(const u8* bytes, i32 index, i32 length);
