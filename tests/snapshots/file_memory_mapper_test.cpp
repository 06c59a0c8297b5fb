// The file memory mapper: one view of the region or least-recently-used
// pages, values written big-endian in place, the file's length given back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/FileMapping.h"
#include "foundation/LogCapture.h"
#include "foundation/PlatformTestSupport.h"
#include "snapshots/FileMemoryMapper.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// The default page size and also the granularity to which regions are rounded: 200000 bytes become
// 4 * 65536 = 262144.
constexpr i64 kPage = 65536;

// Internal options for the life of the object.
class InternalOptions {
 public:
  // Remembers the list's size before adding. The mapper takes these settings in its constructor,
  // so this object has to be declared before the mapper it should affect.
  InternalOptions(std::initializer_list<const char*> options) : saved_(ourOptions.internalOptions.size) {
    for (const char* o : options) ourOptions.internalOptions.add(ZString(o));
  }
  // Cuts the list back to the remembered size, which drops whatever was added since. Nested
  // objects must therefore end in reverse order, as scopes do.
  ~InternalOptions() { ourOptions.internalOptions.size = saved_; }

 private:
  i32 saved_;
};

// A file of n bytes, each 0xAA.
std::string fileOf(const ScratchDir& dir, const std::string& name, i64 n) {
  const std::string path = dir / name;
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before a mapper opens it. The 0xAA filler later shows which bytes were left untouched.
  std::ofstream(path, std::ios::binary) << std::string(static_cast<size_t>(n), '\xAA');
  return path;
}

std::vector<u8> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives -1 when stat fails, which can't be mistaken for an empty file.
i64 sizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// There is no range check: offset + n must not exceed the size of bytes.
std::vector<u8> at(const std::vector<u8>& bytes, i64 offset, i32 n) {
  return std::vector<u8>(bytes.begin() + offset, bytes.begin() + offset + n);
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

TEST(FileMemoryMapper, OneViewOfTheRegion) {
  ScratchDir dir;
  const std::string path = fileOf(dir, "heap.bin", 200000);
  LogCapture log;
  {
    // The inner scope ends the mapper before the log and the file are examined, because the
    // closing log line and the return to the old length come from its destructor. An end of -1
    // stands for the file's length.
    FileMemoryMapper mapper{ZString(path.c_str()), 1000, -1};
    ASSERT_TRUE(mapper.isOpen());
    ASSERT_NE(mapper.wholeView, nullptr);
    EXPECT_EQ(sizeOf(path), 4 * kPage) << "extended to the granularity while mapped";
    mapper.writeBigEndian(1000, 0x0102030405060708ULL, 8);
    // Covers bytes 199996 to 199999, the last four of the original length, so it is the highest
    // offset allowed for this size.
    mapper.writeBigEndian(199996, 0xDEADBEEF, 4);
    // Crosses the 65536 boundary; in one view the four bytes are simply contiguous.
    mapper.writeBigEndian(kPage - 2, 0x11223344, 4);
    // Just the low dataSize bytes are stored: 0xFFFFABCD with size 2 gives AB CD, and 0x17F with
    // size 1 gives 7F.
    mapper.writeBigEndian(5000, 0xFFFFABCD, 2);
    mapper.writeBigEndian(7000, 0x17F, 1);
    // One byte below the region's start of 1000 is refused, although the view itself begins at the
    // aligned offset 0.
    EXPECT_EQ(fatalLineOf([&] { mapper.writeBigEndian(999, 1, 1); }),
              "error at FileMemoryMapper.cpp:150: FileMemoryMapper: bad offset 999 dataSize=1");
    // 199997 + 4 is 200001, one past the original length. The bound is that length and not the
    // extended 262144, since bytes beyond it are cut off again at the end.
    EXPECT_EQ(fatalLineOf([&] { mapper.writeBigEndian(199997, 1, 4); }),
              "error at FileMemoryMapper.cpp:150: FileMemoryMapper: bad offset 199997 dataSize=4");
  }
  const std::vector<std::string> lines = log.messages();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "FileMemoryMapper: " + path);
  EXPECT_NE(log.text().find("FileMemoryMapper: " + path +
                            "\n length=200000 (0 MB)\n start=1000 (0 MB) startAligned=0\n end=-1 (0 MB) "
                            "endAligned=262144\n regionSize=262144 (0 MB)\n osPageSize=65536\n page=65536\n "
                            "pageCount=16\n"),
            std::string::npos)
      << log.text();
  EXPECT_FALSE(contains(lines, "FileMemoryMapper: using pages"));
  // The number counts the views released over the mapper's life, here the single whole one.
  EXPECT_EQ(lines.back(), "~FileMemoryMapper: 1");

  EXPECT_EQ(sizeOf(path), 200000) << "the length before the mapper";
  const std::vector<u8> b = bytesOf(path);
  // Reads one byte more on both sides of the value, so a write that strayed by one would show in
  // the filler.
  EXPECT_EQ(at(b, 999, 10), (std::vector<u8>{0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA}));
  EXPECT_EQ(at(b, 199996, 4), (std::vector<u8>{0xDE, 0xAD, 0xBE, 0xEF}));
  EXPECT_EQ(at(b, kPage - 2, 4), (std::vector<u8>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(at(b, 5000, 3), (std::vector<u8>{0xAB, 0xCD, 0xAA}));
  EXPECT_EQ(at(b, 7000, 2), (std::vector<u8>{0x7F, 0xAA}));
}

TEST(FileMemoryMapper, PagesSplitValuesAtPageEnds) {
  ScratchDir dir;
  const std::string path = fileOf(dir, "heap.bin", 3 * 1048576 + 100);
  // The file is a little over 3 MB, so a limit of 1 MB rules out the single view and forces pages.
  InternalOptions options{"_region_limit_mb=1"};
  LogCapture log;
  {
    FileMemoryMapper mapper{ZString(path.c_str()), 0, -1};
    ASSERT_TRUE(mapper.isOpen());
    EXPECT_EQ(mapper.wholeView, nullptr);
    // The last four bytes of a page: one page.
    mapper.writeBigEndian(kPage - 4, 0xA1B2C3D4, 4);
    EXPECT_EQ(mapper.pages.size, 1);
    // The last two: the high bytes end one page, the low ones begin the next.
    mapper.writeBigEndian(2 * kPage - 2, 0x01020304, 4);
    ASSERT_EQ(mapper.pages.size, 3);
    EXPECT_EQ(mapper.pages[0].start, 2 * kPage) << "most recently used first";
    EXPECT_EQ(mapper.pages[1].start, kPage);
    EXPECT_EQ(mapper.pages[2].start, 0);
    // Offset 10 lies in the page at 0, which is already mapped, so the list is reordered without
    // another map.
    mapper.writeBigEndian(10, 0x55, 1);
    EXPECT_EQ(mapper.pages[0].start, 0) << "a hit moves to the front";
    EXPECT_EQ(mapper.pages[1].start, 2 * kPage);
    // These are the file's last eight bytes, ending exactly at 3145828. They need a fourth page,
    // still below the default count of 16, so nothing is evicted.
    mapper.writeBigEndian(3 * 1048576 + 92, 0x0807060504030201ULL, 8);
    EXPECT_EQ(mapper.unmapCount, 0);
  }
  const std::vector<std::string> lines = log.messages();
  EXPECT_TRUE(contains(lines, "FileMemoryMapper: region limit=1 MB"));
  EXPECT_TRUE(contains(lines, "FileMemoryMapper: using pages"));
  // The four pages still held are released by the destructor and counted there.
  EXPECT_EQ(lines.back(), "~FileMemoryMapper: 4");
  EXPECT_NE(log.text().find("\n length=3145828 (3 MB)\n"), std::string::npos);
  EXPECT_EQ(sizeOf(path), 3 * 1048576 + 100);
  const std::vector<u8> b = bytesOf(path);
  EXPECT_EQ(at(b, kPage - 5, 6), (std::vector<u8>{0xAA, 0xA1, 0xB2, 0xC3, 0xD4, 0xAA}));
  EXPECT_EQ(at(b, 2 * kPage - 3, 6), (std::vector<u8>{0xAA, 1, 2, 3, 4, 0xAA}));
  EXPECT_EQ(b[10], 0x55);
  EXPECT_EQ(at(b, 3 * 1048576 + 92, 8), (std::vector<u8>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(FileMemoryMapper, PageSizeSettings) {
  ScratchDir dir;
  const std::string path = fileOf(dir, "heap.bin", 2 * 1048576);
  struct Row {
    const char* option;
    i32 page;
    i32 count;
  };
  // The page size is given in KB and rounded down to a multiple of 65536, but not below one: 200
  // KB is 204800, which becomes 3 * 65536 = 196608, while 10, 0 and -4 give 65536. A page count of
  // 0 falls back to 16.
  for (const Row& r : {Row{"_page_size=200", 196608, 16}, Row{"_page_size=10", 65536, 16},
                       Row{"_page_size=0", 65536, 16}, Row{"_page_size=-4", 65536, 16},
                       Row{"_page_count=0", 65536, 16}, Row{"_page_count=3", 65536, 3}}) {
    InternalOptions options{"_region_limit_mb=1", r.option};
    LogCapture log;
    FileMemoryMapper mapper{ZString(path.c_str()), 0, -1};
    EXPECT_EQ(mapper.pageSize, r.page) << r.option;
    EXPECT_EQ(mapper.pageCount, r.count) << r.option;
    EXPECT_NE(log.text().find("\n page=" + std::to_string(r.page) + "\n pageCount=" + std::to_string(r.count)),
              std::string::npos)
        << r.option;
    // A value split at the end of a page of this size.
    mapper.writeBigEndian(r.page - 2, 0xCAFEBABE, 4);
    EXPECT_EQ(mapper.pages.size, 2) << r.option;
  }
  // Read after the loop, when the last mapper is gone. The rows share one file, but the two page
  // sizes put their value at different offsets, 196606 and 65534.
  const std::vector<u8> b = bytesOf(path);
  EXPECT_EQ(at(b, 196606, 4), (std::vector<u8>{0xCA, 0xFE, 0xBA, 0xBE}));
  EXPECT_EQ(at(b, 65534, 4), (std::vector<u8>{0xCA, 0xFE, 0xBA, 0xBE}));
}

TEST(FileMemoryMapper, OnePageRemapsOnEveryWrite) {
  ScratchDir dir;
  const std::string path = fileOf(dir, "heap.bin", 2 * 1048576);
  InternalOptions options{"_region_limit_mb=1", "_page_count=1"};
  LogCapture log;
  {
    FileMemoryMapper mapper{ZString(path.c_str()), 0, -1};
    // Even turns write to the page at 0 and odd ones to the page at 5 * 65536. With room for one
    // page, each of the ten writes has to map anew, and all but the first release the other page
    // before.
    for (int i = 0; i < 10; i++) mapper.writeBigEndian(i % 2 == 0 ? 100 : 5 * kPage + 100, i, 4);
    EXPECT_EQ(mapper.unmapCount, 9);
    EXPECT_EQ(mapper.pages.size, 1);
    EXPECT_FALSE(mapper.failed);
  }
  // Nine releases during the writes and one in the destructor make 10.
  EXPECT_EQ(log.messages().back(), "~FileMemoryMapper: 10");
  const std::vector<u8> b = bytesOf(path);
  // The last even turn stored 8 and the last odd one 9, so earlier values were overwritten through
  // fresh maps of the same pages.
  EXPECT_EQ(at(b, 100, 4), (std::vector<u8>{0, 0, 0, 8}));
  EXPECT_EQ(at(b, 5 * kPage + 100, 4), (std::vector<u8>{0, 0, 0, 9}));
}

TEST(FileMemoryMapper, FilesThatCannotBeMapped) {
  ScratchDir dir;
  const std::string empty = fileOf(dir, "empty.bin", 0);
  const std::string target = fileOf(dir, "target.bin", 1000);
  const std::string link = dir / "link.bin";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Row {
    std::string path;
    std::string line;
  };
  // A missing file is reported with length -1 and an empty one with 0. The link fails at the open
  // instead, although its target has a valid length.
  for (const Row& r : {Row{empty, "FileMemoryMapper: error: " + empty + "\n invalid length=0\n"},
                       Row{dir / "missing.bin", "FileMemoryMapper: error: " + dir / "missing.bin" +
                                                    "\n invalid length=-1\n"},
                       Row{link, "FileMemoryMapper: file open failed\n"}}) {
    LogCapture log;
    {
      FileMemoryMapper mapper{ZString(r.path.c_str()), 0, -1};
      EXPECT_FALSE(mapper.isOpen()) << r.path;
    }
    EXPECT_NE(log.text().find(r.line), std::string::npos) << log.text();
    // A mapper that didn't open logs no closing line.
    EXPECT_EQ(log.text().find("~FileMemoryMapper"), std::string::npos);
  }
  EXPECT_EQ(sizeOf(target), 1000) << "a link is never followed";
  // With a start of 500, an end of 500 leaves an empty region and fails the first check; 1001 is
  // past the 1000-byte file and fails the second.
  for (const auto& [end, line] : {std::pair<i64, std::string>{500, "error at FileMemoryMapper.cpp:91: assertion failed"},
                                  std::pair<i64, std::string>{1001, "error at FileMemoryMapper.cpp:92: assertion failed"}}) {
    LogCapture log;
    EXPECT_THROW(FileMemoryMapper(ZString(target.c_str()), 500, end), ZORRuntimeException);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
  }
}

// Resets the failure seam on every way out of a test.
struct MapFailures {
  // The number is how many maps still succeed before they fail: 0 fails the first one, 2 lets two
  // through, and -1 turns the failures off.
  explicit MapFailures(i64 after) { setMapViewFailureAfter(after); }
  ~MapFailures() { setMapViewFailureAfter(-1); }
};

TEST(FileMemoryMapper, AFailedMapDropsTheLaterWrites) {
  ScratchDir dir;
  const std::string path = fileOf(dir, "heap.bin", 2 * 1048576);
  {
    // The whole view cannot be had: pages, which cannot be had either.
    LogCapture log;
    // Set before the mapper is built, so that its attempt at the whole view fails too.
    MapFailures failures(0);
    FileMemoryMapper failing{ZString(path.c_str()), 0, -1};
    // Failing to get the whole view isn't an error yet: the mapper stays open and switches to
    // pages, and the failure shows at the first write.
    EXPECT_TRUE(failing.isOpen());
    EXPECT_EQ(failing.wholeView, nullptr);
    EXPECT_NE(log.text().find("FileMemoryMapper: using pages\n"), std::string::npos);
    failing.writeBigEndian(100, 0x01020304, 4);
    EXPECT_TRUE(failing.failed);
    // Maps would succeed again from here, yet the mapper stays failed: the flag is permanent, and
    // the write at 200 doesn't map a page.
    setMapViewFailureAfter(-1);
    failing.writeBigEndian(200, 0x01020304, 4);
    EXPECT_TRUE(failing.failed);
    EXPECT_EQ(failing.pages.size, 0);
  }
  {
    // Two pages are mapped, the third fails even after both were released.
    InternalOptions options{"_region_limit_mb=1", "_page_count=4"};
    FileMemoryMapper mapper{ZString(path.c_str()), 0, -1};
    // Set after the constructor, so the two successes are left for the first two page writes.
    MapFailures failures(2);
    mapper.writeBigEndian(10, 0x0A, 1);
    mapper.writeBigEndian(kPage + 10, 0x0B, 1);
    EXPECT_FALSE(mapper.failed);
    // The page count of 4 leaves room for a third page, so the two releases counted below come
    // from the failed map and not from normal eviction.
    mapper.writeBigEndian(2 * kPage + 10, 0x0C, 1);
    EXPECT_TRUE(mapper.failed);
    EXPECT_EQ(mapper.pages.size, 0);
    EXPECT_EQ(mapper.unmapCount, 2);
    setMapViewFailureAfter(-1);
    mapper.writeBigEndian(20, 0x0D, 1);
  }
  // What was written before the failure stays in the file, as 0x0A and 0x0B show; later writes
  // leave the filler in place.
  const std::vector<u8> b = bytesOf(path);
  EXPECT_EQ(b[100], 0xAA);
  EXPECT_EQ(b[200], 0xAA);
  EXPECT_EQ(b[10], 0x0A);
  EXPECT_EQ(b[kPage + 10], 0x0B);
  EXPECT_EQ(b[2 * kPage + 10], 0xAA);
  EXPECT_EQ(b[20], 0xAA) << "dropped after the failure";
  EXPECT_EQ(sizeOf(path), 2 * 1048576);
}

// Another process truncates the file while the mapper writes into it: the
// write to a page that left the file raised SIGBUS, which the views' guard
// took; the mapper reports the file as truncated and drops the later
// writes. Both with one view of the region and with pages.
TEST(FileMemoryMapper, AFileTruncatedByAnotherProcessIsReported) {
  for (const char* limit : {"_region_limit_mb=0", "_region_limit_mb=1"}) {
    ScratchDir dir;
    const std::string path = fileOf(dir, "heap.bin", 3 * 1048576);
    InternalOptions options{limit};
    FileMemoryMapper mapper{ZString(path.c_str()), 0, -1};
    ASSERT_TRUE(mapper.isOpen()) << limit;
    // Maps the area and proves it writable before the file shrinks, so the later write there meets
    // a view that was valid.
    mapper.writeBigEndian(2 * 1048576, 0x01020304, 4);
    EXPECT_FALSE(mapper.checkTruncated()) << limit;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which skips destructors; otherwise its copy of the mapper
    // could change the same file and its copy of the test would go on running.
    if (child == 0) _exit(truncate(path.c_str(), 1048576) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Offset 2 MB + 8 lies past the new end of 1 MB, but in an area that is still mapped, so the
    // access itself faults.
    mapper.writeBigEndian(2 * 1048576 + 8, 0x05060708, 4);
    EXPECT_TRUE(mapper.truncated) << limit;
    EXPECT_TRUE(mapper.broken()) << limit;
    // Offset 100 is still inside the shortened file, so the filler found there means that the
    // write was dropped and not that its place was gone.
    mapper.writeBigEndian(100, 0x09, 1);
    EXPECT_EQ(bytesOf(path)[100], 0xAA) << "dropped after the truncation: " << limit;
  }
  // Truncated where no write touches it: seen by its length.
  ScratchDir dir;
  const std::string path = fileOf(dir, "heap.bin", 3 * 1048576);
  // The region ends at 1 MB and the file is cut to 2 MB, so the mapped part stays backed and no
  // write faults. The flag remains false until checkTruncated looks at the length.
  FileMemoryMapper mapper{ZString(path.c_str()), 0, 1048576};
  mapper.writeBigEndian(10, 1, 1);
  ASSERT_EQ(truncate(path.c_str(), 2 * 1048576), 0);
  mapper.writeBigEndian(20, 1, 1);
  EXPECT_FALSE(mapper.truncated);
  EXPECT_TRUE(mapper.checkTruncated());
}

// Under a file-size limit the file cannot grow to the granularity: the
// mapper works all the same (views may reach past the end of a file).
TEST(FileMemoryMapper, ExtensionRefusedByAFileSizeLimit) {
  ScratchDir dir;
  const std::string path = fileOf(dir, "heap.bin", 200000);
  // The limit would last for the rest of the process, as the hard limit is lowered too, so it is
  // set in a child. The child reports by exit code, because expectations failing there wouldn't
  // reach the parent's results.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process; when ignored, growing the file fails with an error that
    // the mapper can handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{200000, 200000};
    setrlimit(RLIMIT_FSIZE, &limit);
    {
      // The scope lets the destructor run before _exit, which would skip it.
      FileMemoryMapper mapper{ZString(path.c_str()), 0, -1};
      // Separate codes tell the causes apart in the parent: 10 for no whole view, 11 for a file
      // that changed its length.
      if (!mapper.isOpen() || mapper.wholeView == nullptr) _exit(10);
      if (sizeOf(path) != 200000) _exit(11);
      // The last four bytes of the file, written through a view that reaches beyond its end.
      mapper.writeBigEndian(199996, 0x01020304, 4);
      mapper.writeBigEndian(0, 0x05, 1);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(sizeOf(path), 200000);
  const std::vector<u8> b = bytesOf(path);
  EXPECT_EQ(at(b, 199996, 4), (std::vector<u8>{1, 2, 3, 4}));
  EXPECT_EQ(b[0], 5);
}

}  // namespace
