#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "toolnatives/ObjectStorage.h"

// The object storage's side of the dominator exchange: writes the selected
// part of its graph as a dominator input file (objects renumbered compactly
// as nodes 1..NC-1) and reads an idom file back into its "i" array.
// selection holds one bit per object (bit i & 31 of word i >> 5).
namespace NewDominatorSupport {
// Returns NC, or -1 when the file could not be created or written.
i32 createInput(const ZString& path, ObjectStorage& storage, const u32* selection, const i32* roots, i32 rootCount);
// nc = -1 takes the number of selected objects plus 1. True when every
// value was read and valid.
bool read(const ZString& path, ObjectStorage& storage, const u32* selection, i32 nc);
}  // namespace NewDominatorSupport
