// Files that appear under their final name only when complete: unnamed (or
// under a name only their writer made), published over nothing or over an
// earlier file of ours, never over what someone else put at the path, never
// through a link or to a device, and nothing left behind when dropped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PlatformTestSupport.h"
#include "foundation/FileUtils.h"
#include "foundation/PendingFile.h"

namespace {

// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  ZVector<ZString> all;
  listDirectory(zs(dir), &all);
  std::vector<std::string> names;
  for (const std::string& name : strings(all)) {
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string contentOf(const std::string& path) {
  std::string out;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  close(fd);
  return out;
}

void put(const PendingFile& file, const std::string& text) {
  ASSERT_EQ(pwrite(file.descriptor(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

// Both ways of writing: without a name, and under a name of its own.
class PendingFileWays : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { PendingFile::unnamedFiles = GetParam(); }
  void TearDown() override { PendingFile::unnamedFiles = true; }
  // The names in the directory while the file is pending: none with an
  // unnamed file, one hidden temporary name otherwise.
  size_t pendingNames() const { return GetParam() ? 0 : 1; }
};

TEST_P(PendingFileWays, AppearsOnlyWhenPublished) {
  ScratchDir dir;
  const std::string path = dir / "new.snap";
  ZString reason;
  {
    PendingFile file;
    ASSERT_TRUE(file.open(zs(path), reason)) << reason.text;
    put(file, "complete");
    EXPECT_EQ(namesIn(dir.path()).size(), pendingNames());
    EXPECT_EQ(access(path.c_str(), F_OK), -1) << "not under its name before it is complete";
    EXPECT_EQ(file.publish(reason), PendingFile::Published::Yes) << reason.text;
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"new.snap"});
  EXPECT_EQ(contentOf(path), "complete");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An earlier file of ours at the path is replaced, also when it was
// removed meanwhile.
TEST_P(PendingFileWays, ReplacesAnEarlierFileOfOurs) {
  for (bool removed : {false, true}) {
    ScratchDir dir;
    const std::string path = dir / "old.snap";
    ScratchDir::writeFile(path, "earlier snapshot");
    ZString reason;
    PendingFile file;
    ASSERT_TRUE(file.open(zs(path), reason)) << reason.text;
    put(file, "new one");
    EXPECT_EQ(contentOf(path), "earlier snapshot") << "untouched while the new one is written";
    if (removed) ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(file.publish(reason), PendingFile::Published::Yes) << reason.text;
    EXPECT_EQ(contentOf(path), "new one") << removed;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"old.snap"}) << removed;
  }
}

TEST_P(PendingFileWays, WhatOthersPutAtThePathIsLeftAlone) {
  for (bool earlier : {false, true}) {
    ScratchDir dir;
    const std::string path = dir / "taken.snap";
    if (earlier) ScratchDir::writeFile(path, "earlier snapshot");
    ZString reason;
    PendingFile file;
    ASSERT_TRUE(file.open(zs(path), reason)) << reason.text;
    put(file, "ours");
    ScratchDir::writeFile(dir / "theirs", "theirs");
    ASSERT_EQ(rename((dir / "theirs").c_str(), path.c_str()), 0);
    EXPECT_EQ(file.publish(reason), PendingFile::Published::Taken) << earlier;
    EXPECT_TRUE(file.discard());
    EXPECT_EQ(contentOf(path), "theirs") << earlier;
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"taken.snap"}) << "nothing of ours is left";
  }
}

TEST_P(PendingFileWays, DroppedLeavesNothing) {
  ScratchDir dir;
  ZString reason;
  {
    PendingFile discarded;
    ASSERT_TRUE(discarded.open(zs(dir / "a.snap"), reason));
    put(discarded, "broken");
    EXPECT_TRUE(discarded.discard());
    EXPECT_EQ(discarded.publish(reason), PendingFile::Published::Failed) << "a dropped file stays dropped";
    PendingFile forgotten;
    ASSERT_TRUE(forgotten.open(zs(dir / "b.snap"), reason));
    put(forgotten, "broken");
  }
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Ways, PendingFileWays, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "Unnamed" : "Named"); });

// The temporary name of the named way, replaced by another process: nothing
// is published, and the file that took the name is not removed.
TEST(PendingFile, AReplacedTemporaryNameIsNeitherPublishedNorRemoved) {
  ScratchDir dir;
  PendingFile::unnamedFiles = false;
  ZString reason;
  PendingFile file;
  ASSERT_TRUE(file.open(zs(dir / "x.snap"), reason));
  PendingFile::unnamedFiles = true;
  const std::vector<std::string> names = namesIn(dir.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".zor-", 0), 0u) << names[0];
  ScratchDir::writeFile(dir / "theirs", "theirs");
  ASSERT_EQ(rename((dir / "theirs").c_str(), (dir / names[0]).c_str()), 0);
  EXPECT_EQ(file.publish(reason), PendingFile::Published::Failed);
  EXPECT_NE(std::string(reason.text).find("another process replaced or removed"), std::string::npos) << reason.text;
  EXPECT_FALSE(file.discard());
  EXPECT_EQ(contentOf(dir / names[0]), "theirs");
  EXPECT_EQ(access((dir / "x.snap").c_str(), F_OK), -1);
}

TEST(PendingFile, PathsThatCannotTakeTheFile) {
  ScratchDir dir;
  ScratchDir::writeFile(dir / "victim", "keep");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Row {
    std::string path;
    const char* reason;
  };
  for (const Row& r : {Row{dir / "link", "a symbolic link"}, Row{"/dev/null", "not a regular file"},
                       Row{dir / "sub", "not a regular file"}, Row{dir / "fifo", "not a regular file"},
                       Row{dir / "missing/x", "No such file or directory"}, Row{dir / "victim/x", "Not a directory"},
                       Row{dir / "sub/", "Is a directory"}, Row{"", "No such file or directory"}}) {
    ZString reason;
    PendingFile file;
    EXPECT_FALSE(file.open(zs(r.path), reason)) << r.path;
    EXPECT_STREQ(reason.text, r.reason) << r.path;
  }
  EXPECT_EQ(contentOf(dir / "victim"), "keep");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"fifo", "link", "sub", "victim"}));
  EXPECT_EQ(namesIn(dir / "sub"), std::vector<std::string>{});
}

}  // namespace
