#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Fatal.h"
#include "snapshots/SnapshotWriter.h"

namespace {

std::string tempPath(const char* name) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = dir != nullptr && *dir != 0 ? dir : "/tmp";
  return base + "/zor_writers_" + std::to_string(getpid()) + "_" + name;
}

std::vector<u8> fileBytes(const std::string& path) {
  std::vector<u8> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<u8>(c));
  std::fclose(f);
  return out;
}

std::string text(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

}  // namespace

TEST(SnapshotWriter, WritesBufferedBytesToTheDescriptor) {
  std::string path = tempPath("plain");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  {
    SnapshotWriter w(fd, true, 1);
    for (u32 i = 0; i < 600000; i++) w.writeInt(i);  // more than one buffer
    EXPECT_EQ(w.position(), 2400000);
    EXPECT_EQ(text(w.getError()), "");
  }
  ::close(fd);
  std::vector<u8> bytes = fileBytes(path);
  ASSERT_EQ(bytes.size(), 2400000u);
  u32 last;
  std::memcpy(&last, bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(last, 599999u);
  ::unlink(path.c_str());
}

TEST(SnapshotWriter, SectionsAndOidCount) {
  std::string path = tempPath("sections");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  {
    SnapshotWriter w(fd, true, 0);
    w.writeByte(0xAA);
    w.recordOidCountPosition();
    w.writeString(ZString("          "));
    w.beginSection(7);
    w.writeInt(0x01020304);
    w.writeByte(5);
    w.endSection();
    EXPECT_THROW(w.endSection(), ZORRuntimeException);
    w.beginSection(9);
    EXPECT_THROW(w.beginSection(9), ZORRuntimeException);
    w.ensureSectionRoom(1);  // plenty of room: same section
    w.endSection();
    w.patchOidCount(42);
    w.writeByte(0xBB);  // lands at the end, after the patch
    EXPECT_EQ(text(w.getError()), "");
  }
  ::close(fd);
  std::vector<u8> expected{0xAA, 0, 0, 0, 10};
  for (char c : std::string("        42")) expected.push_back(static_cast<u8>(c));
  std::vector<u8> tail{7, 0, 0, 0, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0xBB};
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(fileBytes(path), expected);
  ::unlink(path.c_str());
}

namespace {
// A writer that can be told that its descriptor moved behind its back, so a
// test can stage a very long section in a sparse file.
class RelocatableWriter : public SnapshotWriter {
 public:
  using SnapshotWriter::SnapshotWriter;
  void forgetPosition() { bufferStartPosition = -1; }
};
}  // namespace

TEST(SnapshotWriter, LengthOfAnOverlongSectionIsCapped) {
  std::string path = tempPath("long");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  {
    RelocatableWriter w(fd, true, 0);
    w.beginSection(3);
    w.flush();
    ASSERT_EQ(::lseek(fd, 0x100000010LL, SEEK_CUR), 0x100000019LL);  // a sparse hole past 4 GiB
    w.forgetPosition();
    w.writeByte(1);
    w.endSection();
    EXPECT_EQ(text(w.getError()), "");
  }
  std::vector<u8> head(9);
  ASSERT_EQ(::pread(fd, head.data(), 9, 0), 9);
  EXPECT_EQ(head, (std::vector<u8>{3, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  ::close(fd);
  ::unlink(path.c_str());
}

TEST(SnapshotWriter, EnsureSectionRoomStartsANewSectionNearTheLimit) {
  std::string path = tempPath("room");
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  {
    SnapshotWriter w(fd, true, 0);
    w.beginSection(4);
    w.writeByte(1);
    w.ensureSectionRoom(536870800);  // 5 + n * 8 + 1000 would reach the u32 limit
    w.writeByte(3);
    w.ensureSectionRoom(536870700);  // 5 + n * 8 + 1000 stays below it
    w.writeByte(2);
    w.endSection();
  }
  ::close(fd);
  EXPECT_EQ(fileBytes(path), (std::vector<u8>{4, 0, 0, 0, 0, 0, 0, 0, 1, 1, 4, 0, 0, 0, 0, 0, 0, 0, 2, 3, 2}));
  ::unlink(path.c_str());
}

// The first failure's text is kept; the writer goes on and later bytes are
// still attempted. Runs in a child whose file-size limit makes writes fail.
TEST(SnapshotWriter, KeepsTheFirstWriteFailure) {
  std::string path = tempPath("limit");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0) _exit(10);
    SnapshotWriter w(fd, true, 1);
    if (w.getError().length != 0) _exit(11);
    for (int i = 0; i < 5000; i++) w.writeInt(1);
    ZString first = w.getError();
    if (!first.equals("File too large")) _exit(12);
    // A second failure of another kind leaves the text alone.
    w.writeInt(1);
    ::close(fd);
    w.flush();
    if (!w.getError().equals("File too large")) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A short write was completed up to the limit, not silently cut.
  EXPECT_EQ(fileBytes(path).size(), 4096u);
  ::unlink(path.c_str());
}

// A file that another process truncated is a failure: between two drains,
// and after the last one.
TEST(SnapshotWriter, AFileTruncatedUnderItIsAFailure) {
  for (bool afterTheLast : {false, true}) {
    std::string path = tempPath("truncated");
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    SnapshotWriter w(fd, true, 0);
    for (int i = 0; i < SnapshotWriter::kCapacity; i++) w.writeInt(1);
    EXPECT_EQ(text(w.getError()), "");
    EXPECT_EQ(w.writtenEnd(), 4 * static_cast<i64>(SnapshotWriter::kCapacity));
    ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    if (!afterTheLast) w.writeInt(2);
    EXPECT_EQ(text(w.getError()), "The file was truncated by another process while it was written") << afterTheLast;
    ::close(fd);
    ::unlink(path.c_str());
  }
}

TEST(SnapshotWriter, BadDescriptorGivesItsText) {
  SnapshotWriter w(-1, true, 1);
  w.writeByte(1);
  EXPECT_EQ(text(w.getError()), "Bad file number");
}
