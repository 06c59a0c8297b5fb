#pragma once

#include "foundation/FileUtils.h"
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
// The file must not be truncated by another process while the mapper is
// open: touching a mapped page past the file's end raises SIGBUS, which
// ends the JVM.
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
  i32 unmapCount;

  // end -1: the file's length. Logs its settings; on failure it stays not
  // open (logged) and the caller reports it. With an expected identity the
  // path must still name that very file (no link followed); otherwise the
  // mapper stays not open.
  FileMemoryMapper(const ZString& path, i64 start, i64 end, const FileIdentity* expected = nullptr);
  // Unmaps, gives the file back its length at construction, closes.
  ~FileMemoryMapper();
  FileMemoryMapper(const FileMemoryMapper&) = delete;
  FileMemoryMapper& operator=(const FileMemoryMapper&) = delete;

  bool isOpen() const { return file >= 0; }

  // The low size bytes of value, most significant first, at offset. An
  // offset outside [start, end) is fatal; after a failure nothing is written.
  void writeBigEndian(i64 offset, u64 value, i32 size);

 private:
  // The view of the page holding offset (mapped when needed), or null when
  // no page can be mapped even after all others were released.
  u8* getPage(i64 offset);
  void unmapPage(u8* view, i64 size);
  void removeLastPage();
};
