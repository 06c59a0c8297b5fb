/*
 * Writes big-endian numbers into a region of an existing file through mapped views. The
 * constructor works out the aligned region, then opens, pads and maps the file. writeBigEndian
 * stores through one view of the whole region or, where that cannot be had, through a limited set
 * of pages that getPage keeps in order of use. A failed page mapping or a detected truncation sets
 * a flag that makes further writes do nothing. The destructor unmaps the views before it cuts the
 * file back to its length.
 */
#include "snapshots/FileMemoryMapper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/FileMapping.h"
#include "foundation/FileUtils.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {
constexpr const char* kUnit = "FileMemoryMapper.cpp";
constexpr i32 kLinePageSizePositive = 63;
constexpr i32 kLinePageSizeMultiple = 64;
constexpr i32 kLineEndAboveStart = 91;
constexpr i32 kLineEndWithinLength = 92;
constexpr i32 kLineBadOffset = 150;
constexpr i32 kLineUnmapNull = 232;
constexpr i32 kLineUnmapFailed = 234;

constexpr i32 kDefaultPageSize = 0x10000;
constexpr i32 kDefaultPageCount = 16;
constexpr i64 kMegabyte = 0x100000;

// bytes + " (" + MB + " MB)"
ZString formatMegabytes(i64 bytes) {
  ZString text;
  text.append(static_cast<long long>(bytes));
  text.append(" (");
  text.append(static_cast<long long>(bytes / kMegabyte));
  text.append(" MB)");
  return text;
}

// Writes the low size bytes of value, highest first: 0x0102 with size 4 becomes 00 00 01 02.
void putBigEndian(u8* at, u64 value, i32 size) {
  for (i32 i = 0; i < size; i++) {
    at[i] = static_cast<u8>(value >> ((size - 1 - i) * 8));
  }
}
}  // namespace

FileMemoryMapper::FileMemoryMapper(const ZString& path, i64 regionStart, i64 regionEnd, i32 descriptor)
    : file(-1),
      mapping(-1),
      length(0),
      start(regionStart),
      end(regionEnd),
      wholeView(nullptr),
      startAligned(0),
      endAligned(0),
      pageSize(0),
      pageCount(0),
      failed(false),
      truncated(false),
      unmapCount(0),
      faultsBefore(0),
      mappedLength(0) {
  // With a descriptor the length is read from it: the path is not looked at.
  i32 fd = -1;
  if (descriptor >= 0) {
    // Works on a duplicate, so the caller's descriptor stays open when this one is closed. Both
    // share one file offset, which lseek moves.
    fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      logMessage("FileMemoryMapper: file open failed");
      return;
    }
    length = lseek(fd, 0, SEEK_END);
  } else {
    length = getFileSize(path);
  }
  // Also catches the -1 of a failed lseek. An empty file cannot be mapped.
  if (length < 1) {
    if (fd >= 0) close(fd);
    ZString line("FileMemoryMapper: error: ");
    line.append(path);
    line.append("\n invalid length=");
    line.append(static_cast<long long>(length));
    logMessage(line);
    return;
  }
  const i64 granularity = getAllocationGranularity();
  i64 page = static_cast<i64>(ourOptions.getInternalInt("_page_size", 64)) * 1024;
  if (page < 1) {
    page = kDefaultPageSize;
  }
  // Views must begin at multiples of the granularity, so the page size has to be one too. With a
  // granularity of 4096, a _page_size of 10 means 10240 and is rounded down to 8192; a page no
  // larger than the granularity becomes the granularity. The cap keeps pageSize within i32.
  if (granularity < page) {
    page -= page % granularity;
    if (page > INT32_MAX - (INT32_MAX % granularity)) {
      page = INT32_MAX - (INT32_MAX % granularity);
    }
  } else {
    page = granularity;
  }
  if (page <= 0) {
    assertionFailed("assertion failed", kUnit, kLinePageSizePositive);
  }
  if (page % granularity != 0) {
    assertionFailed("assertion failed", kUnit, kLinePageSizeMultiple);
  }
  pageSize = static_cast<i32>(page);
  pageCount = ourOptions.getInternalInt("_page_count", kDefaultPageCount);
  if (pageCount < 1) {
    pageCount = kDefaultPageCount;
  }
  // The start goes down and the end up to a multiple: with 4096, 5000 to 9000 becomes 4096 to
  // 12288. The outer modulo leaves an end already on a multiple where it is.
  startAligned = start - start % granularity;
  end = regionEnd == -1 ? length : regionEnd;
  endAligned = end + (granularity - end % granularity) % granularity;
  const i64 regionSize = endAligned - startAligned;

  ZString line("FileMemoryMapper: ");
  line.append(path);
  line.append("\n length=");
  line.append(formatMegabytes(length));
  line.append("\n start=");
  line.append(formatMegabytes(start));
  line.append(" startAligned=");
  line.append(static_cast<long long>(startAligned));
  line.append("\n end=");
  line.append(formatMegabytes(regionEnd));
  line.append(" endAligned=");
  line.append(static_cast<long long>(endAligned));
  line.append("\n regionSize=");
  line.append(formatMegabytes(regionSize));
  line.append("\n osPageSize=");
  line.append(static_cast<long long>(granularity));
  line.append("\n page=");
  line.append(static_cast<long long>(pageSize));
  line.append("\n pageCount=");
  line.append(static_cast<long long>(pageCount));
  logMessage(line);

  // Given back here because the assertions below can throw, and an object whose constructor throws
  // gets no destructor call.
  if (end <= start || end > length) {
    if (fd >= 0) close(fd);
  }
  if (end <= start) {
    assertionFailed("assertion failed", kUnit, kLineEndAboveStart);
  }
  if (end > length) {
    assertionFailed("assertion failed", kUnit, kLineEndWithinLength);
  }

  if (fd < 0) fd = openFileForUpdate(path);
  if (fd < 0) {
    logMessage("FileMemoryMapper: file open failed");
    return;
  }
  mappedLength = length;
  if (length % granularity != 0) {
    // The views then never reach past the file's end. Where the file cannot
    // grow (a file-size limit) the views still work: only bytes inside the
    // file are ever written.
    if (truncateFile(fd, length + granularity - length % granularity)) {
      mappedLength = length + granularity - length % granularity;
    }
  }
  mapping = createFileMapping(fd);
  if (mapping < 0) {
    close(fd);
    logMessage("FileMemoryMapper: error: file mapping failed");
    return;
  }
  file = fd;
  // The guard has to be in place before the first view is written to; faults are counted from here
  // on.
  guard = std::make_unique<ViewFaultGuard>();
  faultsBefore = viewFaultCount();

  const i32 limitMb = ourOptions.getInternalInt("_region_limit_mb", 0);
  // Limit 0 puts no bound on the whole view. With 100, a region above 104857600 bytes goes
  // straight to pages.
  bool tryWholeView = limitMb == 0;
  if (limitMb != 0) {
    logMessage(withNumber("FileMemoryMapper: region limit=", limitMb) + " MB");
    tryWholeView = regionSize <= static_cast<i64>(limitMb) * kMegabyte;
  }
  if (tryWholeView) {
    wholeView = static_cast<u8*>(mapViewOfFile(mapping, startAligned, regionSize));
  }
  if (wholeView == nullptr) {
    logMessage("FileMemoryMapper: using pages");
  }
}

FileMemoryMapper::~FileMemoryMapper() {
  if (!isOpen()) {
    return;
  }
  try {
    while (pages.size > 0) {
      removeLastPage();
    }
    if (wholeView != nullptr) {
      u8* view = wholeView;
      wholeView = nullptr;
      unmapPage(view, endAligned - startAligned);
    }
  } catch (...) {
    // Logged as the fatal error it is; the file is still given back.
  }
  closeFileMapping(mapping);
  mapping = -1;
  // Takes off the padding that the constructor added to reach a multiple of the granularity.
  truncateFile(file, length);
  close(file);
  file = -1;
  guard.reset();
  logMessage(withNumber("~FileMemoryMapper: ", unmapCount));
}

bool FileMemoryMapper::checkTruncated() {
  struct stat st;
  // Two signs count: a fault on a view, or a file now shorter than what was mapped. Once set, the
  // flag stays.
  if (viewFaultCount() != faultsBefore || (file >= 0 && fstat(file, &st) == 0 && st.st_size < mappedLength)) {
    truncated = true;
  }
  return truncated;
}

void FileMemoryMapper::writeBigEndian(i64 offset, u64 value, i32 size) {
  if (failed || truncated) {
    return;
  }
  if (offset < start || offset + size > end) {
    ZString message("FileMemoryMapper: bad offset ");
    message.append(static_cast<long long>(offset));
    message.append(" dataSize=");
    message.append(static_cast<long long>(size));
    fatalError(message, kUnit, kLineBadOffset);
  }
  if (wholeView != nullptr) {
    putBigEndian(wholeView + (offset - startAligned), value, size);
    truncated = viewFaultCount() != faultsBefore;
    return;
  }
  const i64 inPage = offset % pageSize;
  // The bytes that do not fit the page. With pages of 65536, offset 65533 and size 8 the overflow
  // is 5, so the top 3 bytes end this page and the low 5 begin the next. Both parts then fit their
  // page, so the recursion goes one level deep.
  const i64 overflow = inPage - pageSize + size;
  if (overflow < 1) {
    u8* view = getPage(offset);
    if (view == nullptr) {
      failed = true;
      return;
    }
    putBigEndian(view + inPage, value, size);
    truncated = viewFaultCount() != faultsBefore;
    return;
  }
  const i32 low = static_cast<i32>(overflow);
  writeBigEndian(offset, value >> (low * 8), size - low);
  writeBigEndian(offset + (size - low), value, low);
}

// The returned view holds until a later call, which may unmap it to make room.
u8* FileMemoryMapper::getPage(i64 offset) {
  for (i32 i = 0; i < pages.size; i++) {
    Page page = pages[i];
    if (offset >= page.start && offset < page.start + pageSize) {
      // Moves the page found to the front, so the last one is the least recently used.
      for (i32 j = i; j > 0; j--) {
        pages[j] = pages[j - 1];
      }
      pages[0] = page;
      return page.view;
    }
  }
  if (pages.size >= pageCount) {
    removeLastPage();
  }
  const i64 pageStart = offset - offset % pageSize;
  u8* view = static_cast<u8*>(mapViewOfFile(mapping, pageStart, pageSize));
  // When the mapping fails, pages are given up one by one and it is tried again; with none left
  // the caller gets null and sets failed.
  while (view == nullptr) {
    if (pages.size == 0) {
      return nullptr;
    }
    removeLastPage();
    view = static_cast<u8*>(mapViewOfFile(mapping, pageStart, pageSize));
  }
  pages.add(Page{pageStart, view});
  for (i32 j = pages.size - 1; j > 0; j--) {
    pages[j] = pages[j - 1];
  }
  pages[0] = Page{pageStart, view};
  return view;
}

void FileMemoryMapper::removeLastPage() {
  Page last = pages.pop();
  unmapPage(last.view, pageSize);
}

// The size must be the length the view was mapped with: a page or the whole aligned region.
void FileMemoryMapper::unmapPage(u8* view, i64 size) {
  if (view == nullptr) {
    assertionFailed("assertion failed", kUnit, kLineUnmapNull);
  }
  if (!unmapViewOfFile(view, size)) {
    assertionFailed("assertion failed", kUnit, kLineUnmapFailed);
  }
  unmapCount++;
}
