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
// SIGBUS, which ends the process unless a ViewFaultGuard lives.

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

// While a guard lives, a SIGBUS raised by touching a page of a view made by
// mapViewOfFile (the file was truncated under it by another process) does
// not end the process: the page is replaced by a zero-filled page that
// belongs to no file, the access goes on there (what is written to it is
// lost), and viewFaultCount grows. Any other SIGBUS goes on to the handler
// that was installed before (the JVM's). The handler is installed by the
// first guard and the previous one put back by the last, unless someone
// installed another handler over ours meanwhile. A JVM run with -Xcheck:jni
// reports once that its SIGBUS handler was changed.
class ViewFaultGuard {
 public:
  ViewFaultGuard();
  ~ViewFaultGuard();
  ViewFaultGuard(const ViewFaultGuard&) = delete;
  ViewFaultGuard& operator=(const ViewFaultGuard&) = delete;
};
// The pages of views replaced so far (process-wide, never goes back).
u64 viewFaultCount();

// Failure seam of the tests: after n more views succeed, every further view
// fails until the seam is reset with a negative n (the default: never fail).
void setMapViewFailureAfter(i64 n);
