#pragma once

#include "foundation/Types.h"
#include "foundation/ZVector.h"

struct ZipHandle;

// Unpacks one archive item of `size` bytes into out (appended), 1024 bytes
// at a time; true when out then holds exactly `size` more bytes. An item
// that unpacks to more than `size` bytes is not inflated beyond them, and a
// size above kClassFileLimit (64 MiB) is refused before anything is read.
bool readZipItem(ZipHandle* archive, u32 size, u32 itemIndex, ZVector<u8>* out);
