#pragma once

#include <memory>

#include "foundation/FileMapping.h"
#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Read-write access to the region [start, end) of a finished file, for
// values that are known only after the file was written: writeBigEndian
// puts a value at any offset of the region. The region is mapped in one
// view when it may be (by default always); otherwise, or when that view
// cannot be had, through a few page views kept in least-recently-used order.
//
// Settings (internal options): _page_size (KB, default 64), _page_count
// (default 16), _region_limit_mb (0: always try one view of the region).
//
// Another process that truncates the file while the mapper is open cannot
// end the JVM: the views are guarded (ViewFaultGuard), a write to a page
// that left the file goes nowhere, and the mapper reports the file as
// truncated.
class FileMemoryMapper {
 public:
  struct Page {
    i64 start;  // a multiple of the page size
    u8* view;
  };

  i32 file;     // -1 when the mapper is not open
  i32 mapping;  // the file mapping, -1 when none
  i64 length;   // the file's length when the mapper was created
  i64 start;
  i64 end;
  u8* wholeView;  // null when pages are used
  i64 startAligned;
  i64 endAligned;
  i32 pageSize;
  ZVector<Page, 16> pages;  // most recently used first
  i32 pageCount;            // the most pages mapped at once
  bool failed;              // a page could not be mapped: later writes are dropped
  bool truncated;           // another process truncated the file: later writes are dropped
  i32 unmapCount;

  // end -1: the file's length. Logs its settings; on failure it stays not
  // open (logged) and the caller reports it. With a descriptor (a regular
  // file open for reading and writing, which stays the caller's) the mapper
  // works on that file and the path only names it in the log; otherwise it
  // opens the path.
  FileMemoryMapper(const ZString& path, i64 start, i64 end, i32 descriptor = -1);
  // Unmaps, gives the file back its length at construction, closes.
  ~FileMemoryMapper();
  FileMemoryMapper(const FileMemoryMapper&) = delete;
  FileMemoryMapper& operator=(const FileMemoryMapper&) = delete;

  bool isOpen() const { return file >= 0; }
  // Failed or truncated: the writes since did not reach the file.
  bool broken() const { return failed || truncated; }
  // Sets truncated when the file lost bytes to another process since the
  // mapper was created (a view's page was replaced, or the file is shorter).
  bool checkTruncated();

  // The low size bytes of value, most significant first, at offset. An
  // offset outside [start, end) is fatal; after a failure nothing is written.
  void writeBigEndian(i64 offset, u64 value, i32 size);

 private:
  // The view of the page holding offset (mapped when needed), or null when
  // no page can be mapped even after all others were released.
  u8* getPage(i64 offset);
  void unmapPage(u8* view, i64 size);
  void removeLastPage();

  std::unique_ptr<ViewFaultGuard> guard;
  u64 faultsBefore;
  i64 mappedLength;  // the file's length while mapped (rounded up to the granularity)
};
