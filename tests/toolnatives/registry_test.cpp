// The file-backed registry through its plain exports and operations: round
// trips, views, result codes and their log lines, names that look like
// paths, a damaged store, a store that cannot be written, and two processes
// writing at once.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogCapture.h"
#include "toolnatives/RegistryStore.h"
#include "toolnatives/WinRegistry.h"

namespace {

std::u16string readString(i32 root, const char16_t* key, const char16_t* name, i32 view) {
  // The buffer returned belongs to the caller and is released with free. A null result becomes the
  // text "<null>", so a comparison can expect it and print it.
  char16_t* buffer = getWinRegStringValue(root, key, name, view);
  if (buffer == nullptr) return u"<null>";
  std::u16string text(buffer);
  free(buffer);
  return text;
}

std::string fileText(const std::string& path) {
  // A file that can't be opened gives an empty string, not an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "<prefix><digit>-<i>": a value name per writer and number.
std::u16string numberedName(char16_t prefix, int writer, int i) {
  // The writer takes a single digit, so it must be 0 to 9: prefix w, writer 1 and number 37 give
  // "w1-37".
  std::u16string name{prefix, static_cast<char16_t>(u'0' + writer), u'-'};
  for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
  return name;
}

// Gives each test an empty store of its own by pointing ZORVANE_HOME at a new folder. The variable
// belongs to the whole process and is inherited by forked children, so writers in other processes
// find the same store.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zor-registry-XXXXXX";
    home = mkdtemp(pattern);
    const char* old = getenv("ZORVANE_HOME");
    savedHome = old == nullptr ? "" : old;
    setenv("ZORVANE_HOME", home.c_str(), 1);
  }
  void TearDown() override {
    setenv("ZORVANE_HOME", savedHome.c_str(), 1);
    // The rights are restored first because a test may leave the registry folder at 0500, and rm
    // can't delete entries from a folder without write permission.
    std::system(("chmod -R u+rwx '" + home + "' 2>/dev/null; rm -rf '" + home + "'").c_str());
  }
  std::string dir() const { return home + "/.zor/registry"; }
  // One file holds all keys and values of a root, which is why the tests can damage or replace a
  // whole hive at this path.
  std::string hklm() const { return dir() + "/HKEY_LOCAL_MACHINE"; }

  std::string home;
  std::string savedHome;
};

TEST_F(Registry, StringsAndIntegersRoundTripWithNamesMatchedRegardlessOfCase) {
  EXPECT_EQ(createWinRegKey(u"SOFTWARE\\Zorvane\\Profiler", 1), 0);
  EXPECT_EQ(createWinRegKey(u"software\\zorvane\\profiler", 1), 0) << "an existing key";
  setWinRegStringValue(u"SOFTWARE\\Zorvane\\Profiler", u"Install Dir", u"/opt/zor 100% \u00e9\u4e2d", 1);
  setWinRegIntValue(u"SOFTWARE\\Zorvane\\Profiler", u"Port", 8849, 1);
  setWinRegStringValue(u"SOFTWARE\\Zorvane\\Profiler", u"", u"default", 1);
  // Root 3 is HKEY_LOCAL_MACHINE, where the write functions, which take no root, put their values.
  // The key and the name differ in case from those written.
  EXPECT_EQ(readString(3, u"software\\ZORVANE\\profiler", u"install dir", 1), u"/opt/zor 100% \u00e9\u4e2d");
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zorvane\\Profiler", u"", 1), u"default");
  EXPECT_EQ(getWinRegIntValue(u"Software\\Zorvane\\Profiler", u"PORT", 1), 8849);
  // Replacing a value keeps one value of that name.
  setWinRegIntValue(u"SOFTWARE\\Zorvane\\Profiler", u"port", -2, 1);
  EXPECT_EQ(getWinRegIntValue(u"SOFTWARE\\Zorvane\\Profiler", u"Port", 1), -2);
  // Matching ignores case, but the first spelling stays: after the write to "port" the file still
  // has the name "Port", so "=port " must not occur.
  std::string text = fileText(hklm());
  EXPECT_NE(text.find("key =SOFTWARE\\Zorvane\\Profiler\n"), std::string::npos) << "case kept:\n" << text;
  EXPECT_EQ(text.find("=port "), std::string::npos) << text;
  // Other roots are files of their own, empty here.
  EXPECT_EQ(readString(2, u"SOFTWARE\\Zorvane\\Profiler", u"Port", 1), u"<null>");
}

TEST_F(Registry, TheTwoViewsAreSeparateAndThe32BitOneLivesInWow6432Node) {
  ASSERT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 1), 0);
  ASSERT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 0), 0);
  setWinRegStringValue(u"SOFTWARE\\Zor", u"bits", u"64", 1);
  setWinRegStringValue(u"SOFTWARE\\Zor", u"bits", u"32", 0);
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"bits", 1), u"64");
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"bits", 0), u"32");
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"bits", 7), u"32") << "every view but 1 is the 32-bit one";
  // Names the 32-bit key in full through view 1, which shows where view 0 stored SOFTWARE\Zor.
  EXPECT_EQ(readString(3, u"SOFTWARE\\WOW6432Node\\Zor", u"bits", 1), u"32");
  // The path already holds the node, so view 0 must not insert it again and look below
  // SOFTWARE\WOW6432Node\wow6432node.
  EXPECT_EQ(readString(3, u"Software\\wow6432node\\Zor", u"bits", 0), u"32") << "not mapped twice";
  // Only HKEY_LOCAL_MACHINE\SOFTWARE is redirected.
  ASSERT_EQ(createWinRegKey(u"SYSTEM\\Zor", 0), 0);
  // Written through view 0 and read through view 1: both reach the same key, as SYSTEM has no
  // separate 32-bit part.
  setWinRegIntValue(u"SYSTEM\\Zor", u"n", 5, 0);
  EXPECT_EQ(getWinRegIntValue(u"SYSTEM\\Zor", u"n", 1), 5);
}

TEST_F(Registry, FailuresGiveTheirCodesAndLogLines) {
  LogCapture log;
  ASSERT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 1), 0);
  EXPECT_EQ(readString(4, u"SOFTWARE\\Zor", u"x", 1), u"<null>");
  EXPECT_EQ(readString(3, u"SOFTWARE\\Missing", u"x", 1), u"<null>");
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"missing", 1), u"<null>");
  // The integer read returns 0 for a missing value or key, so its result alone can't tell that
  // from a stored 0.
  EXPECT_EQ(getWinRegIntValue(u"SOFTWARE\\Zor", u"missing", 1), 0);
  EXPECT_EQ(getWinRegIntValue(u"SOFTWARE\\Missing", u"x", 1), 0);
  setWinRegStringValue(u"SOFTWARE\\Missing", u"x", u"y", 1);
  setWinRegIntValue(u"SOFTWARE\\Missing", u"x", 1, 1);
  deleteRegistryValue(u"SOFTWARE\\Missing", u"x", 1);
  EXPECT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 1), 0);
  EXPECT_EQ(readString(3, u"SOFTWARE\\Missing", u"x", 1), u"<null>") << "a failed write creates nothing";
  // A value longer than 32768 bytes does not fit the reader's buffer.
  setWinRegStringValue(u"SOFTWARE\\Zor", u"fits", std::u16string(16383, u'x').c_str(), 1);
  // The terminating zero is stored too: 16383 units plus one make 32768 bytes, which just fits,
  // while 16384 units need 32770 and the read fails with 234.
  setWinRegStringValue(u"SOFTWARE\\Zor", u"long", std::u16string(16384, u'x').c_str(), 1);
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"fits", 1), std::u16string(16383, u'x'));
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"long", 1), u"<null>");
  // A string is not an integer: its bytes do not fit four.
  EXPECT_EQ(getWinRegIntValue(u"SOFTWARE\\Zor", u"fits", 1), 0);
  // Taken once after all the calls, so the loop checks that each line is present but not their
  // order.
  std::string text = log.text();
  for (const char* line : {
           "[getRegistryStringValue] Invalid hKey: 4\n",
           "[getRegistryStringValue] RegOpenKeyExW returned 2 key=SOFTWARE\\Missing\n",
           "[getRegistryStringValue] RegQueryValueExW returned 2 key=SOFTWARE\\Zor name=missing\n",
           "[getRegistryIntValue] RegOpenKeyExW returned 2 key=SOFTWARE\\Missing\n",
           "[setRegistryStringValue] RegOpenKeyExW returned 2 key=SOFTWARE\\Missing\n",
           "[setRegistryIntValue] RegOpenKeyExW returned 2 key=SOFTWARE\\Missing\n",
           "[getRegistryStringValue] RegQueryValueExW returned 234 key=SOFTWARE\\Zor name=long\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("[getRegistryIntValue] RegOpenKeyExW returned 2 key=SOFTWARE\\Zor"), std::string::npos)
      << "a missing value of an existing key is not logged by the integer read";
}

TEST_F(Registry, ValuesKeepNulAndCharactersOutsideTheBasicPlane) {
  ASSERT_EQ(createRegistryKey(u"SOFTWARE\\Zor", 1), 0);
  const char16_t units[] = {u'a', 0, u'b', 0xD83D, 0xDE00, u'z'};
  // The length 6 is passed explicitly because the zero after a would otherwise end the string. The
  // units 0xD83D and 0xDE00 form one character outside the basic plane.
  writeRegistryString(u"SOFTWARE\\Zor", u"mixed", units, 6, 1);
  i32 bytes = 0;
  // Reads with a byte count, since readString would stop at the embedded zero and return only "a".
  char16_t* buffer = readRegistryString(3, u"SOFTWARE\\Zor", u"mixed", 1, &bytes);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(bytes, 14) << "six units and the stored terminating zero";
  EXPECT_EQ(std::u16string(buffer, 7), std::u16string(units, 6) + u'\0');
  EXPECT_EQ(buffer[7], 0) << "the zero written after the bytes";
  free(buffer);
}

TEST_F(Registry, KeyAndValueNamesAreDataNeverPaths) {
  // Names that would leave the folder, nest or start at the root if used as paths, and a %41 that
  // would turn into A if decoded once too often.
  const char16_t* keys[] = {u"..\\..\\..\\etc", u"SOFTWARE\\a/b\\..", u"/tmp/zor-evil", u"x y\\%41\\\u00fc"};
  for (const char16_t* key : keys) {
    ASSERT_EQ(createWinRegKey(key, 1), 0);
    setWinRegStringValue(key, u"../../name with / and \\", u"v", 1);
    EXPECT_EQ(readString(3, key, u"../../name with / and \\", 1), u"v");
  }
  // The key was created with a small u umlaut, so case is ignored beyond ASCII as well.
  EXPECT_EQ(readString(3, u"x y\\%41\\\u00dc", u"../../NAME with / and \\", 1), u"v");
  // The listing is written to home, outside the listed folder, so that it doesn't list itself. The
  // store and its lock file must be the only entries, whatever the keys were called.
  std::system(("ls -A '" + dir() + "' > '" + home + "/listing'").c_str());
  EXPECT_EQ(fileText(home + "/listing"), "HKEY_LOCAL_MACHINE\nHKEY_LOCAL_MACHINE.lock\n");
  struct stat st;
  EXPECT_NE(stat("/tmp/zor-evil", &st), 0);
  ASSERT_EQ(stat(dir().c_str(), &st), 0);
  // Folder and file are open to their owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(hklm().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Registry, ADamagedStoreFailsReadsAndRefusesWritesLeavingTheFile) {
  ASSERT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 1), 0);
  setWinRegIntValue(u"SOFTWARE\\Zor", u"n", 1, 1);
  std::string good = fileText(hklm());
  // In turn: the last four bytes cut off, text after the end, no store at all, only the final
  // newline missing, and a value line with no key before it. Each must be refused as a whole, even
  // where the earlier lines could still be read.
  for (const std::string& damaged :
       {good.substr(0, good.size() - 4), good + "extra\n", std::string("garbage"), good.substr(0, good.size() - 1),
        std::string("zorvane registry 1\nvalue =n 4 =01000000\nend\n")}) {
    std::ofstream(hklm(), std::ios::binary | std::ios::trunc) << damaged;
    LogCapture log;
    // Damage gives the caller the same 0 and null as a missing value; only the code 1015 in the
    // log tells them apart.
    EXPECT_EQ(getWinRegIntValue(u"SOFTWARE\\Zor", u"n", 1), 0);
    EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"n", 1), u"<null>");
    EXPECT_EQ(createWinRegKey(u"SOFTWARE\\Other", 1), 1015);
    setWinRegIntValue(u"SOFTWARE\\Zor", u"n", 2, 1);
    EXPECT_EQ(fileText(hklm()), damaged) << "the damaged file is left as it is";
    std::string text = log.text();
    EXPECT_NE(text.find("[getRegistryIntValue] RegOpenKeyExW returned 1015 key=SOFTWARE\\Zor"), std::string::npos)
        << text;
    EXPECT_NE(text.find("[setRegistryIntValue] RegOpenKeyExW returned 1015 key=SOFTWARE\\Zor"), std::string::npos);
    EXPECT_NE(text.find("warning: registry store is damaged and is left as it is (line "), std::string::npos);
  }
}

// Something other than a regular file at a hive's path (another process may
// put it there) is refused without waiting or reading without bound: reads
// and writes fail with access denied, the log names the path and the reason,
// and the thing is left as it is.
TEST_F(Registry, AHiveThatIsNoRegularFileIsRefusedWithoutWaiting) {
  struct Case {
    const char* what;
    std::string make;  // shell command that puts it at $F
    const char* reason;
  };
  // 67108865 is 64 MiB plus one byte, the smallest size over the limit. truncate makes a sparse
  // file, so it takes hardly any disk space.
  const std::vector<Case> cases = {
      {"a FIFO", "mkfifo \"$F\"", "a FIFO, not a regular file"},
      {"a link to /dev/zero", "ln -s /dev/zero \"$F\"", "a character device, not a regular file"},
      {"a directory", "mkdir \"$F\"", "a directory, not a regular file"},
      {"a file over 64 MiB", "truncate -s 67108865 \"$F\"", "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with an empty folder, removing what the case before put at the path.
    std::system(("rm -rf '" + dir() + "' && mkdir -p '" + dir() + "'").c_str());
    ASSERT_EQ(setenv("F", hklm().c_str(), 1), 0);
    ASSERT_EQ(std::system(c.make.c_str()), 0);
    struct stat before;
    // lstat looks at the link itself; stat would follow it and compare /dev/zero instead. An
    // unchanged inode shows that the entry wasn't replaced by a new file.
    ASSERT_EQ(lstat(hklm().c_str(), &before), 0);
    LogCapture log;
    // A plain open of a FIFO waits for a writer and /dev/zero has no end, so without the refusal
    // the test would hang here instead of failing.
    EXPECT_EQ(getWinRegIntValue(u"SOFTWARE\\Zor", u"n", 1), 0);
    EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"n", 1), u"<null>");
    EXPECT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 1), 5);
    setWinRegIntValue(u"SOFTWARE\\Zor", u"n", 2, 1);
    struct stat after;
    ASSERT_EQ(lstat(hklm().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "left as it is";
    EXPECT_EQ(after.st_mode, before.st_mode);
    const std::string text = log.text();
    EXPECT_NE(text.find("warning: registry store not read: " + hklm() + ": " + c.reason), std::string::npos) << text;
  }
  // The variable was set for the shell commands only; removing it keeps it from later tests and
  // their children.
  unsetenv("F");
}

TEST_F(Registry, AStoreThatCannotBeWrittenGivesAccessDenied) {
  LogCapture log;
  // The registry folder's place is taken by a file.
  std::system(("mkdir -p '" + home + "/.zor' && touch '" + dir() + "'").c_str());
  EXPECT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 1), 5);
  setWinRegIntValue(u"SOFTWARE\\Zor", u"n", 1, 1);
  EXPECT_NE(log.text().find("[setRegistryIntValue] RegOpenKeyExW returned 5 key=SOFTWARE\\Zor"), std::string::npos)
      << log.text();
  EXPECT_EQ(readString(3, u"SOFTWARE\\Zor", u"n", 1), u"<null>");
}

TEST_F(Registry, AReadOnlyStoreGivesAccessDeniedToAnotherUser) {
  ASSERT_EQ(createWinRegKey(u"SOFTWARE\\Zor", 1), 0);
  setWinRegIntValue(u"SOFTWARE\\Zor", u"n", 7, 1);
  // Root isn't held back by permission bits, so mode 0500 would prove nothing there; that case
  // goes through the child below.
  if (geteuid() != 0) {
    chmod(dir().c_str(), 0500);
    EXPECT_EQ(createWinRegKey(u"SOFTWARE\\Other", 1), 5);
    EXPECT_EQ(getWinRegIntValue(u"SOFTWARE\\Zor", u"n", 1), 7) << "reads still work";
    return;
  }
  // As root, the folder's rights are checked for a user without rights on it.
  std::system(("chmod -R a+rX '" + home + "' && chmod 0755 '" + dir() + "'").c_str());
  // Rights are dropped in a child because root can't be regained after setuid, and TearDown still
  // needs the parent's rights.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused. Exit code 10
    // means the rights couldn't be dropped, and 11 that the write gave something other than 5.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    if (createWinRegKey(u"SOFTWARE\\Other", 1) != 5) _exit(11);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Registry, TwoProcessesWriting500ValuesEachLeaveAll1000) {
  // Created before the fork, so both writers find the key and only add values.
  ASSERT_EQ(createWinRegKey(u"SOFTWARE\\Zor\\Shared", 1), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < 2; w++) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < 500; i++) {
        // Both children update the same hive file. Without a lock around reading, changing and
        // writing it, one would put back an older state and lose values of the other. The values
        // are 0 to 499 and 1000 to 1499, so none is shared.
        setWinRegIntValue(u"SOFTWARE\\Zor\\Shared", numberedName(u'w', w, i).c_str(), w * 1000 + i, 1);
      }
      // Leaves without returning into the test; otherwise the child would go on to TearDown and
      // delete the store under the other writer.
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int found = 0;
  for (int w = 0; w < 2; w++) {
    for (int i = 0; i < 500; i++) {
      if (getWinRegIntValue(u"SOFTWARE\\Zor\\Shared", numberedName(u'w', w, i).c_str(), 1) == w * 1000 + i) found++;
    }
  }
  EXPECT_EQ(found, 1000);
}

TEST_F(Registry, ThreadsOfOneProcessWritingAtOnceLoseNothing) {
  ASSERT_EQ(createWinRegKey(u"SOFTWARE\\Zor\\Threads", 1), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 50; i++) {
        std::u16string name = numberedName(u't', t, i);
        setWinRegIntValue(u"SOFTWARE\\Zor\\Threads", name.c_str(), t * 100 + i, 1);
        // Reads back its own write while the others go on writing, so a value lost for a moment is
        // noticed too. ADD_FAILURE records the failure and lets the thread continue.
        if (getWinRegIntValue(u"SOFTWARE\\Zor\\Threads", name.c_str(), 1) != t * 100 + i) ADD_FAILURE() << t << i;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int found = 0;
  for (int t = 0; t < 4; t++) {
    for (int i = 0; i < 50; i++) {
      if (getWinRegIntValue(u"SOFTWARE\\Zor\\Threads", numberedName(u't', t, i).c_str(), 1) == t * 100 + i) found++;
    }
  }
  EXPECT_EQ(found, 200);
}

TEST(RegistryHiveText, FormatAndParseAgree) {
  RegistryHive hive;
  RegistryKey* key = hive.create(ZWString(u"A\\\\B c\\%\\\u00e9\\"));
  // The doubled backslash counts as one separator and the one at the end is dropped, so the stored
  // path is A\B c\%\é.
  EXPECT_EQ(std::u16string(key->path.text, key->path.length), u"A\\B c\\%\\\u00e9");
  // Compares pointers, so both calls must give the same key object and not just an equal path.
  EXPECT_EQ(hive.find(ZWString(u"a\\b C")), hive.create(ZWString(u"A\\B c")));
  RegistryValue* value = key->findOrAdd(ZWString(u"n m"));
  value->type = 7;
  // A zero byte and 0xFF, which aren't printable text, have to survive the text format.
  value->data.add(0);
  value->data.add(0xFF);
  std::string bytes;
  hive.format(bytes);
  RegistryHive again;
  i32 line = -1;
  ASSERT_TRUE(again.parse(bytes, &line)) << line;
  std::string second;
  again.format(second);
  // Formatting the parsed hive again must give the same bytes; this catches anything lost or
  // reordered on the way, without comparing the fields one by one.
  EXPECT_EQ(bytes, second);
  // Looks the key up with other case, including É for é, to show that a parsed hive matches names
  // like one built in memory.
  RegistryKey* found = again.find(ZWString(u"A\\B C\\%\\\u00c9"));
  ASSERT_NE(found, nullptr);
  RegistryValue* read = found->find(ZWString(u"N M"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->type, 7u);
  EXPECT_EQ(read->data.size, 2);
  EXPECT_EQ(read->data.get(1), 0xFF);
}

}  // namespace
