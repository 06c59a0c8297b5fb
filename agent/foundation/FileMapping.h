#pragma once

#include "foundation/Types.h"

// File mapping: read-write views of a regular file, shared with the file
// (writes reach the file), through mmap. A mapping is a descriptor of its
// own on the file, so that the file's descriptor and the mapping are closed
// separately. View offsets are multiples of the allocation granularity.
//
// A view may reach past the end of the file; only the bytes inside the
// file may be touched. Touching a page that lies wholly past the end of
// the file (for instance after another process truncated it) raises
// SIGBUS, which ends the process.

// The granularity of view offsets: 65536 (a multiple of the page size).
i32 getAllocationGranularity();

// A mapping of the whole file behind fd (a regular file opened read-write),
// or -1.
i32 createFileMapping(i32 fd);
void closeFileMapping(i32 mapping);

// A writable view of size bytes at offset (a multiple of the granularity),
// or null.
void* mapViewOfFile(i32 mapping, i64 offset, i64 size);
// Unmaps a view made by mapViewOfFile with the same size; false on failure.
bool unmapViewOfFile(void* view, i64 size);

// Failure seam of the tests: after n more views succeed, every further view
// fails until the seam is reset with a negative n (the default: never fail).
void setMapViewFailureAfter(i64 n);
