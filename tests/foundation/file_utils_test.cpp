/*
 * Runs the file helpers against real files, links, FIFOs and devices, with a scratch directory for
 * each test. Results are checked mostly through plain POSIX and stdio calls, so that a helper is
 * not only judged by another helper. Two kinds of outcome recur: a bad path yields a return value
 * such as -1, nullptr or an unchanged output vector, while a null output pointer throws or ends in
 * a fatal assertion. Where a blocking open is possible, a regression shows as a hanging test
 * instead of a failed expectation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "PlatformTestSupport.h"
#include "foundation/BufferedFileReader.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"

namespace {

// Returns "<missing>" for a file that can't be opened, so that it differs from an empty file,
// which gives "". Bytes are appended by count, so zeros in the content survive.
std::string readAll(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return "<missing>";
  }
  char buf[256];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
  }
  fclose(f);
  return out;
}

// The mask 07777 keeps the setuid, setgid and sticky bits, so a stray one fails a comparison with
// 0600. A failed stat gives 0, which can't match 0600 either.
mode_t permissions(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A short write counts as failure, just like -1.
bool writeString(int fd, const std::string& text) {
  return write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

TEST(FileOpen, WriteModesCreateOwnerOnlyTruncateAndKeep) {
  ScratchDir dir;
  std::string path = dir / "out.bin";
  int fd = openFileForWrite(zs(path));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(writeString(fd, "hello world"));
  close(fd);
  EXPECT_EQ(permissions(path), 0600u);
  EXPECT_EQ(getFileSize(zs(path)), 11);

  // Five bytes go over the first five of eleven: "HELLO world" shows that writing starts at offset
  // 0 and that the old tail is kept.
  fd = openExistingFileForWrite(zs(path));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(writeString(fd, "HELLO"));
  close(fd);
  EXPECT_EQ(readAll(path), "HELLO world") << "neither created nor truncated";
  EXPECT_EQ(openExistingFileForWrite(zs(dir / "absent")), -1);

  // Nothing is written before the close, so the size of 0 comes from the open alone.
  fd = openFileForWrite(zs(path));
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(getFileSize(zs(path)), 0) << "truncated";

  fd = openFileForReadWrite(zs(dir / "spill"));
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(writeString(fd, "abc"));
  // The write left the position at 3; without going back, the read would return 0 bytes.
  lseek(fd, 0, SEEK_SET);
  // Three bytes are read into four zeroed ones, so the last serves as the terminator for the
  // string comparison.
  char back[4] = {};
  EXPECT_EQ(read(fd, back, 3), 3);
  EXPECT_STREQ(back, "abc");
  close(fd);
  EXPECT_EQ(permissions(dir / "spill"), 0600u);

  EXPECT_EQ(createFileExclusive(zs(path)), -1) << "exists already";
  fd = createFileExclusive(zs(dir / "fresh"));
  EXPECT_GE(fd, 0);
  close(fd);

  fd = openFileForRead(zs(path));
  EXPECT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(openFileForRead(zs(dir / "absent")), -1);
}

// The link has a valid, writable target, so the refusals come from the link itself and not from
// missing access.
TEST(FileOpen, NeverWritesThroughPlantedLinksOrFifos) {
  ScratchDir dir;
  std::string target = dir / "victim";
  ScratchDir::writeFile(target, "keep me");
  std::string link = dir / "zortmp_request_buf";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(openFileForWrite(zs(link)), -1);
  EXPECT_EQ(openFileForReadWrite(zs(link)), -1);
  EXPECT_EQ(createFileExclusive(zs(link)), -1);
  EXPECT_EQ(readAll(target), "keep me");

  // A creating open that followed this link would make a new file at its target, which is why the
  // target's absence is checked as well as the result.
  std::string dangling = dir / "dangling";
  ASSERT_EQ(symlink((dir / "created-through-link").c_str(), dangling.c_str()), 0);
  EXPECT_EQ(openFileForReadWrite(zs(dangling)), -1);
  EXPECT_EQ(access((dir / "created-through-link").c_str(), F_OK), -1) << "nothing created at the link's target";

  // Nobody reads from this FIFO, so a plain blocking open for writing would hang here.
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(openFileForWrite(zs(fifo)), -1) << "returns at once instead of waiting for a reader";
}

// What a careless or hostile user can put where the agent reads a file:
// each is refused at once, named in the log with the reason, and leaves the
// output as it was; a regular file within the limit is read whole.
TEST(ReadRegularFile, RefusesAnythingButABoundedRegularFileWithoutWaiting) {
  ScratchDir dir;
  ScratchDir::writeFile(dir / "regular", "content\r\n");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "directory").c_str(), 0700), 0);
  // 101 and 100 bytes lie on either side of the limit of 100: the limit itself is still allowed.
  ScratchDir::writeFile(dir / "oversized", std::string(101, 'x'));
  ScratchDir::writeFile(dir / "limit", std::string(100, 'y'));
  ScratchDir::writeFile(dir / "empty", "");
  ScratchDir::writeFile(dir / "foreign", "theirs");
  // Giving a file to another user needs root, so the check of foreign ownership runs only then.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "foreign").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(symlink((dir / "fifo").c_str(), (dir / "link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "link-to-zero").c_str()), 0);
  ASSERT_EQ(symlink((dir / "regular").c_str(), (dir / "link-to-regular").c_str()), 0);
  ASSERT_EQ(symlink((dir / "absent").c_str(), (dir / "dangling").c_str()), 0);

  struct Case {
    std::string path;
    ReadRules rules;
    ReadOutcome outcome;
    std::string contentOrReason;  // the bytes read, or the logged reason
  };
  const ReadRules plain{"test file", 100};
  // The third value set to false refuses a symbolic link even when it leads to a regular file;
  // left out, as in `plain`, links are followed.
  const ReadRules noLinks{"test file", 100, false};
  // The fourth value set to true refuses files that belong to another user. The third has to be
  // spelled out to reach it.
  const ReadRules ownOnly{"test file", 100, true, true};
  // A path below a regular file ("regular/below") and a dangling link count as Missing, not as
  // Refused, and so must not log anything.
  const std::vector<Case> cases = {
      {dir / "regular", plain, ReadOutcome::Read, "content\r\n"},
      {dir / "limit", plain, ReadOutcome::Read, std::string(100, 'y')},
      {dir / "empty", plain, ReadOutcome::Read, ""},
      {dir / "link-to-regular", plain, ReadOutcome::Read, "content\r\n"},
      {dir / "absent", plain, ReadOutcome::Missing, ""},
      {dir / "regular/below", plain, ReadOutcome::Missing, ""},
      {dir / "dangling", plain, ReadOutcome::Missing, ""},
      {dir / "fifo", plain, ReadOutcome::Refused, "a FIFO, not a regular file"},
      {dir / "link-to-fifo", plain, ReadOutcome::Refused, "a FIFO, not a regular file"},
      {"/dev/zero", plain, ReadOutcome::Refused, "a character device, not a regular file"},
      {dir / "link-to-zero", plain, ReadOutcome::Refused, "a character device, not a regular file"},
      {dir / "directory", plain, ReadOutcome::Refused, "a directory, not a regular file"},
      {dir / "oversized", plain, ReadOutcome::Refused, "larger than 100 bytes"},
      // The size of a /proc file is 0: the bound holds for what is read.
      {"/proc/self/status", ReadRules{"test file", 10}, ReadOutcome::Refused, "larger than 10 bytes"},
      {dir / "link-to-regular", noLinks, ReadOutcome::Refused, "a symbolic link"},
      {dir / "regular", noLinks, ReadOutcome::Read, "content\r\n"},
      {dir / "regular", ownOnly, ReadOutcome::Read, "content\r\n"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that the exact comparison below sees just the messages of
    // this one read.
    LogCapture log;
    ZVector<u8> bytes;
    // A marker byte in front of the output: it must survive each read, whatever the outcome, and
    // is skipped when the content is compared.
    bytes.add('<');
    EXPECT_EQ(readRegularFile(zs(c.path), c.rules, &bytes), c.outcome) << c.path;
    std::string got(reinterpret_cast<const char*>(bytes.data) + 1, static_cast<size_t>(bytes.size - 1));
    EXPECT_EQ(bytes.get(0), '<') << "appended, never replaced: " << c.path;
    if (c.outcome == ReadOutcome::Refused) {
      EXPECT_EQ(got, "") << c.path;
      EXPECT_EQ(log.messages(), std::vector<std::string>{"warning: test file not read: " + c.path + ": " +
                                                         c.contentOrReason});
    } else {
      EXPECT_EQ(got, c.contentOrReason) << c.path;
      EXPECT_TRUE(log.messages().empty()) << c.path << ": " << log.text();
    }
  }
  if (root) {
    LogCapture log;
    ZVector<u8> bytes;
    EXPECT_EQ(readRegularFile(zs(dir / "foreign"), ownOnly, &bytes), ReadOutcome::Refused);
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"warning: test file not read: " + (dir / "foreign") + ": owned by another user"});
    // The same foreign file is readable under `plain`, so it was the ownership rule that refused
    // it.
    EXPECT_EQ(readRegularFile(zs(dir / "foreign"), plain, &bytes), ReadOutcome::Read);
  }
  EXPECT_THROW(readRegularFile(zs(dir / "regular"), plain, nullptr), ZORRuntimeException);

  ZVector<u8> text;
  // Only a CR directly before an LF is dropped. The lone CR after "b" and the one at the very end
  // stay.
  for (char c : std::string("a\r\nb\rc\r")) text.add(static_cast<u8>(c));
  EXPECT_EQ(str(textOfBytes(text)), "a\nb\rc\r");
}

// The streams of the fopen modes never wait at a FIFO either.
TEST(FileStreams, OnlyRegularFilesOpenAndNoneWaits) {
  ScratchDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A plain fopen of a FIFO waits for the other side with "r" or "w". /dev/zero would open at
  // once, so there the refusal rests on the file type.
  for (const char* mode : {"r", "rb", "a", "w", "r+"}) {
    EXPECT_EQ(openStream(zs(dir / "fifo"), mode), nullptr) << mode;
    EXPECT_EQ(openStream(zs("/dev/zero"), mode), nullptr) << mode;
  }
  ZVector<u8> bytes;
  // The reading helpers report no error for a refused file: the caller just sees no bytes or an
  // empty text.
  readBinaryFile(zs(dir / "fifo"), &bytes);
  EXPECT_EQ(bytes.size, 0);
  EXPECT_EQ(str(readTextFile(zs(dir / "fifo"))), "");
}

TEST(FileStreams, TextBinaryAndDescriptorReads) {
  ScratchDir dir;
  std::string path = dir / "data";
  std::string bytes;
  // Steps of 7 modulo 256 run through all byte values, including 0, CR and LF, so a binary read
  // that stops early or translates line ends is noticed. The last byte is 2999 * 7 = 20993, which
  // is 1 modulo 256.
  for (int i = 0; i < 3000; i++) {
    bytes.push_back(static_cast<char>(i * 7));
  }
  ScratchDir::writeFile(path, bytes);

  ZVector<u8> fromFile;
  readBinaryFile(zs(path), &fromFile);
  ASSERT_EQ(fromFile.size, 3000);
  EXPECT_EQ(fromFile.get(2999), static_cast<u8>(2999 * 7));
  // A missing file leaves the 3000 bytes of the earlier read in place; the output is not cleared
  // first.
  readBinaryFile(zs(dir / "absent"), &fromFile);
  EXPECT_EQ(fromFile.size, 3000);

  int fd = openFileForRead(zs(path));
  ZVector<u8> fromFd;
  EXPECT_EQ(readAllFromFd(fd, &fromFd), 0);
  close(fd);
  EXPECT_EQ(fromFd.size, 3000);
  // A failed read is told by a negative result, unlike the missing file above, which goes
  // unreported.
  EXPECT_LT(readAllFromFd(-1, &fromFd), 0);

  EXPECT_THROW(readBinaryStream(nullptr, &fromFd), ZORRuntimeException);
  FILE* stream = openStream(zs(path), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_THROW(readBinaryStream(stream, nullptr), ZORRuntimeException);
  fclose(stream);
  // Descriptor 0 is standard input: the null check has to come before the first read, which could
  // wait for input.
  EXPECT_THROW(readAllFromFd(0, nullptr), ZORRuntimeException);

  ScratchDir::writeFile(dir / "text", "one\r\ntwo\r\n");
  EXPECT_EQ(str(readTextFile(zs(dir / "text"))), "one\ntwo\n");
  EXPECT_EQ(str(readTextFile(zs(dir / "absent"))), "");

  // On Linux, fopen with "r" accepts a directory and only the later read fails, so the helper has
  // to check the type itself.
  EXPECT_EQ(openStream(zs(dir.path()), "r"), nullptr) << "a directory never opens";
  FILE* log = openStream(zs(dir / "agent.log"), "a");
  ASSERT_NE(log, nullptr);
  fputs("line\n", log);
  fclose(log);
  // Plain fopen would create the file with 0666 less the umask; a log made here is for its owner
  // only.
  EXPECT_EQ(permissions(dir / "agent.log"), 0600u);
  // The second open in append mode must keep the first line.
  log = openStream(zs(dir / "agent.log"), "a");
  fputs("more\n", log);
  fclose(log);
  EXPECT_EQ(readAll(dir / "agent.log"), "line\nmore\n");
}

TEST(FileQueries, SizesDirectoriesDeletionAndTruncation) {
  ScratchDir dir;
  ScratchDir::writeFile(dir / "empty", "");
  EXPECT_EQ(getFileSize(zs(dir / "empty")), 0);
  // Directories and missing files give -1, so a size of 0 does mean an empty file.
  EXPECT_EQ(getFileSize(zs(dir.path())), -1);
  EXPECT_EQ(getFileSize(zs(dir / "absent")), -1);
  EXPECT_TRUE(isDirectory(zs(dir.path())));
  EXPECT_FALSE(isDirectory(zs(dir / "empty")));
  EXPECT_FALSE(isDirectory(zs(dir / "absent")));

  int fd = openFileForReadWrite(zs(dir / "mapped"));
  ASSERT_GE(fd, 0);
  // Despite its name, truncateFile also grows a file: from 0 to 65536 * 2 = 131072 bytes, then
  // back down to 10.
  EXPECT_TRUE(truncateFile(fd, 65536 * 2));
  EXPECT_EQ(getFileSize(zs(dir / "mapped")), 131072);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 131072) << "the file position moves to the new end";
  EXPECT_TRUE(truncateFile(fd, 10));
  EXPECT_EQ(getFileSize(zs(dir / "mapped")), 10);
  close(fd);
  EXPECT_FALSE(truncateFile(-1, 10));

  EXPECT_TRUE(deleteFile(zs(dir / "empty")));
  // The second deletion fails because the file is already gone.
  EXPECT_FALSE(deleteFile(zs(dir / "empty")));
}

TEST(BufferedFileReaderTest, RefillsEndsWithZerosAndSeeks) {
  ScratchDir dir;
  std::string content;
  // Twenty bytes with the values 200 to 219, so a byte's offset is its value less 200. All are
  // above 127, so a sign extension would show up as a negative number.
  for (int i = 0; i < 20; i++) {
    content.push_back(static_cast<char>(200 + i));
  }
  ScratchDir::writeFile(dir / "bytes", content);
  int fd = openFileForRead(zs(dir / "bytes"));
  ASSERT_GE(fd, 0);
  u8 buffer[7];
  BufferedFileReader reader(fd, buffer, 7);
  EXPECT_EQ(reader.readByte(), 200);
  // The 7-byte buffer covers at most offsets 0 to 6 after the first read, so offset 15 needs new
  // data from the file.
  reader.seek(15);
  EXPECT_EQ(reader.readByte(), 215);
  for (int i = 16; i < 20; i++) {
    EXPECT_EQ(reader.readByte(), 200 + i);
  }
  // Taking the last byte does not yet mark the end; only the next read finds it.
  EXPECT_GE(reader.count, 0);
  // At the end readByte returns 0, which could also be a real byte. A count of -1 tells the two
  // apart.
  EXPECT_EQ(reader.readByte(), 0);
  EXPECT_EQ(reader.count, -1);
  reader.seek(0);
  EXPECT_EQ(reader.readByte(), 0) << "a reader at its end stays there";
  EXPECT_EQ(reader.count, -1);
  close(fd);

  // A read error looks just like the end of the file: 0 with a count of -1.
  BufferedFileReader broken(-1, buffer, 7);
  EXPECT_EQ(broken.readByte(), 0);
  EXPECT_EQ(broken.count, -1);
}

TEST(MakeDirectories, AbsoluteRelativeMixedAndNonAscii) {
  ScratchDir dir;
  // The backslash separates directories just as the slash does, so this makes a, a/b and a/b/c.
  std::string nested = dir.path() + "/a\\b/c";
  makeDirectories(zs(nested));
  EXPECT_TRUE(isDirectory(zs(dir / "a")));
  EXPECT_TRUE(isDirectory(zs(dir / "a/b")));
  EXPECT_TRUE(isDirectory(zs(dir / "a/b/c")));

  ScratchDir::writeFile(dir / "a/b/c/keep", "x");
  makeDirectories(zs(dir / "a/b/c"));
  EXPECT_EQ(getFileSize(zs(dir / "a/b/c/keep")), 1) << "an existing directory is left alone";

  // The literal is split because a hex escape takes in all hex digits that follow: without the
  // gap, the "e" of "es" would become part of \xa9.
  std::string unicode = dir / "donn\xc3\xa9" "es/\xe6\x97\xa5\xe6\x9c\xac";
  makeDirectories(zs(unicode));
  EXPECT_TRUE(isDirectory(zs(unicode)));
  ScratchDir::writeFile(unicode + "/f\xc3\xbc.txt", "abc");
  EXPECT_EQ(getFileSize(zs(unicode + "/f\xc3\xbc.txt")), 3);
  ZVector<ZString> names;
  listDirectory(zs(dir / "donn\xc3\xa9" "es"), &names);
  std::vector<std::string> listed = strings(names);
  EXPECT_NE(std::find(listed.begin(), listed.end(), "\xe6\x97\xa5\xe6\x9c\xac"), listed.end());

  // The working directory belongs to the whole process. The results are stored first and expected
  // only after the return, so the relative paths are resolved inside the scratch directory and
  // later tests start from the old one.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  makeDirectories(ZString("rel/x"));
  makeDirectories(ZString("single"));
  bool relCreated = isDirectory(ZString("rel/x"));
  bool singleCreated = isDirectory(ZString("single"));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(relCreated);
  EXPECT_TRUE(singleCreated);

  // The expected text holds the source line of the assertion, so moving code in FileUtils means
  // updating it here.
  EXPECT_EQ(fatalLineOf([] { makeDirectories(ZString("")); }), "error at FileUtils:226: assertion failed");
}

TEST(ListDirectory, AllEntriesWithDotsAndNothingOnFailure) {
  ScratchDir dir;
  ScratchDir::writeFile(dir / "f1", "");
  mkdir((dir / "sub").c_str(), 0700);
  ZVector<ZString> names;
  listDirectory(zs(dir.path()), &names);
  std::vector<std::string> listed = strings(names);
  // The order in which a directory lists its entries is unspecified, so the names are sorted
  // before the comparison.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{".", "..", "f1", "sub"}));

  ZVector<ZString> none;
  listDirectory(zs(dir / "absent"), &none);
  EXPECT_EQ(none.size, 0);
  // Root can read a directory whatever its mode, so this failure can only be provoked as another
  // user.
  if (geteuid() != 0) {
    chmod((dir / "sub").c_str(), 0);
    listDirectory(zs(dir / "sub"), &none);
    EXPECT_EQ(none.size, 0);
  }
  EXPECT_EQ(fatalLineOf([&] { listDirectory(zs(dir.path()), nullptr); }),
            "error at FileUtils:259: assertion failed: value is NULL");
}

TEST(FindClassFiles, FindsClassAndNestedClassesOfRealJavacOutput) {
  ScratchDir dir;
  makeDirectories(zs(dir / "src/p/q"));
  ScratchDir::writeFile(dir / "src/p/q/Outer.java",
                        "package p.q;\n"
                        "public class Outer {\n"
                        "  class Inner { class Deeper {} }\n"
                        "  Runnable r = new Runnable() { public void run() {} };\n"
                        "}\n");
  // OuterX starts with the same letters as Outer: a search by bare prefix would wrongly return its
  // classes for p.q.Outer too.
  ScratchDir::writeFile(dir / "src/p/q/OuterX.java", "package p.q;\nclass OuterX { class In {} }\n");
  std::string javac = std::string(ZOR_JAVA_HOME) + "/bin/javac";
  // Without the JVM's performance data file, which would stay in /tmp.
  std::string command = "'" + javac + "' -J-XX:-UsePerfData -d '" + dir.path() + "/out' '" + dir.path() + "/src/p/q/Outer.java' '" +
                        dir.path() + "/src/p/q/OuterX.java'";
  ASSERT_EQ(system(command.c_str()), 0) << command;

  ZVector<ZString> paths;
  findClassFiles(zs(dir / "out"), ZString("p.q.Outer"), &paths);
  std::vector<std::string> found = strings(paths);
  std::sort(found.begin(), found.end());
  std::string base = dir / "out/p/q/";
  // This is byte order: "$" sorts before ".", so the nested classes come before Outer.class.
  EXPECT_EQ(found, (std::vector<std::string>{base + "Outer$1.class", base + "Outer$Inner$Deeper.class",
                                             base + "Outer$Inner.class", base + "Outer.class"}));

  ZVector<ZString> withSlash;
  // A trailing slash on the root must not matter. The two files are OuterX.class and
  // OuterX$In.class.
  findClassFiles(zs(dir / "out/"), ZString("p.q.OuterX"), &withSlash);
  EXPECT_EQ(withSlash.size, 2);

  ZVector<ZString> none;
  findClassFiles(zs(dir / "out"), ZString("p.q.Missing"), &none);
  findClassFiles(zs(dir / "absent"), ZString("p.q.Outer"), &none);
  EXPECT_EQ(none.size, 0);
  EXPECT_THROW(findClassFiles(zs(dir / "out"), ZString("p.q.Outer"), nullptr), ZORRuntimeException);
}

}  // namespace
