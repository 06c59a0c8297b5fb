/*
 * Checks what the platform layer reports about the system, the machine, its folders and its
 * environment. The name table is tested with made-up version records, so it does not depend on the
 * machine; the other tests compare each answer with what the C library says at that moment. Tests
 * that change environment variables run in a fixture that puts the old values back, since the
 * environment is shared by the whole process.
 */
#include <gtest/gtest.h>
#include <pwd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "LogCapture.h"
#include "PlatformTestSupport.h"
#include "foundation/WinEnv.h"
#include "foundation/WinSystem.h"

namespace {

TEST(OsName, WindowsVersionTable) {
  struct Case {
    u32 major, minor, build;
    bool workstation, amd64;
    const char* name;
  };
  // Version numbers alone do not settle the name. The workstation flag parts 6.1 into Windows 7
  // and Server 2008 R2, the build parts 10.0 servers into 2016 and 2019, and 5.2 is XP only when
  // workstation and amd64 are both set. A version without a name, such as 6.4, is given as its
  // numbers.
  const Case cases[] = {
      {5, 0, 2195, true, false, "Windows 2000"},
      {5, 1, 2600, true, false, "Windows XP"},
      {5, 2, 3790, true, true, "Windows XP (64-bit)"},
      {5, 2, 3790, true, false, "Windows Server 2003"},
      {5, 2, 3790, false, true, "Windows Server 2003"},
      {6, 0, 6002, true, true, "Windows Vista"},
      {6, 0, 6002, false, true, "Windows Server 2008"},
      {6, 1, 7601, true, true, "Windows 7"},
      {6, 1, 7601, false, true, "Windows Server 2008 R2"},
      {6, 2, 9200, true, true, "Windows 8"},
      {6, 2, 9200, false, true, "Windows Server 2012"},
      {6, 3, 9600, true, true, "Windows 8.1"},
      {6, 3, 9600, false, true, "Windows Server 2012 R2"},
      {10, 0, 19045, true, true, "Windows 10"},
      {10, 0, 14393, false, true, "Windows Server 2016"},
      {10, 0, 17763, false, true, "Windows Server 2019"},
      {6, 4, 9841, true, true, "Windows (6.4.9841)"},
      {11, 0, 22000, true, true, "Windows (11.0.22000)"},
  };
  for (const Case& c : cases) {
    OsVersionInfo info = {2, c.major, c.minor, c.build, c.workstation, c.amd64};
    EXPECT_EQ(str(osNameOf(info)), c.name) << c.major << "." << c.minor << "." << c.build;
  }
  // The first field is 1 here and 2 in the rows above; the answer is again the plain numbers.
  OsVersionInfo other = {1, 4, 10, 1998, true, false};
  EXPECT_EQ(str(osNameOf(other)), "Windows (4.10.1998)");
}

TEST(Identity, ThisMachine) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(str(getOsName()), names.sysname);
  std::string version = str(getOsVersion());
  // A prefix test: the release must begin with the version up to its last dot. With a version of
  // 5.15.0, a release starting with 5.15 passes, so the last number may differ.
  EXPECT_EQ(std::string(names.release).rfind(version.substr(0, version.rfind('.')), 0), 0u)
      << version << " vs " << names.release;
  EXPECT_STREQ(getPlatformName(), "win64");
  EXPECT_TRUE(is64BitMachine());
  EXPECT_TRUE(ourOsVersion.amd64);
  EXPECT_EQ(isAdministrator(), geteuid() == 0 ? 1 : 0);

  char host[1024] = {};
  // The buffer is zeroed and its last byte held back, so the name is terminated even if it gets
  // cut.
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(str(getHostName()), host);
  EXPECT_EQ(str(getHostName()), str(getComputerName()));

  char self[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
  EXPECT_EQ(str(getAgentLibraryPath()), self) << "linked statically into the test";
}

// Environment changes are undone when a test ends.
class Environment : public ::testing::Test {
 protected:
  // Call this once for each variable, before its first change. A second call would save the
  // changed value, and because TearDown restores in the order of saving, that value would win. The
  // value is copied because a later setenv may invalidate the pointer from getenv.
  void remember(const char* name) {
    const char* value = getenv(name);
    saved.push_back({name, value != nullptr, value != nullptr ? value : ""});
  }
  void TearDown() override {
    for (const Saved& s : saved) {
      if (s.set) {
        setenv(s.name.c_str(), s.value.c_str(), 1);
      } else {
        // A variable that was not set is removed again; setting it to an empty text would leave it
        // defined.
        unsetenv(s.name.c_str());
      }
    }
  }
  struct Saved {
    std::string name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved;
};

TEST_F(Environment, FoldersAndTheSettingsDirectory) {
  remember("TMPDIR");
  remember("ZORVANE_HOME");
  setenv("TMPDIR", "/var/tmp/zor", 1);
  // The folder comes back with a closing slash, whether it is taken from TMPDIR or is the default.
  EXPECT_EQ(str(getTempDirectory()), "/var/tmp/zor/");
  unsetenv("TMPDIR");
  EXPECT_EQ(str(getTempDirectory()), "/tmp/");
  // A separator is added only where the folder does not end in one, and a backslash counts as one
  // too.
  EXPECT_EQ(str(tempFilePath(ZString("d:/x/"), ZString("a.log"))), "d:/x/a.log");
  EXPECT_EQ(str(tempFilePath(ZString("d:\\x\\"), ZString("a.log"))), "d:\\x\\a.log");
  EXPECT_EQ(str(tempFilePath(ZString("/var/x"), ZString("a.log"))), "/var/x/a.log");
  EXPECT_EQ(str(tempFilePath(ZString(""), ZString("a.log"))), "/tmp/a.log");

  // The profile directory is HOME; the account's home when HOME is not set.
  remember("HOME");
  setenv("HOME", "/srv/zor-profile", 1);
  EXPECT_EQ(str(getUserProfileDirectory()), "/srv/zor-profile");
  unsetenv("HOME");
  struct passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(str(getUserProfileDirectory()), account->pw_dir);
  setenv("HOME", "", 1);
  EXPECT_EQ(str(getUserProfileDirectory()), account->pw_dir) << "an empty HOME counts as unset";
  // HOME needs a fixed value again, because the checks below expect the home directory to fall
  // back to the profile directory.
  setenv("HOME", "/srv/zor-profile", 1);

  std::string profile = str(getUserProfileDirectory());
  EXPECT_EQ(profile, "/srv/zor-profile");
  setenv("ZORVANE_HOME", "", 1);
  EXPECT_EQ(str(getHomeDirectory()), profile) << "an empty ZORVANE_HOME counts as unset";
  // A profile directory that is just the root already ends in a slash, and must not get a second
  // one.
  EXPECT_EQ(str(getSettingsDirectory(ZString("log"))), profile + (profile.back() == '/' ? "" : "/") + ".zor/log");
  // Once it has a value, ZORVANE_HOME wins over HOME, which is still set here.
  setenv("ZORVANE_HOME", "/opt/zh", 1);
  EXPECT_EQ(str(getHomeDirectory()), "/opt/zh");
  EXPECT_EQ(str(getSettingsDirectory(ZString("sampling.txt"))), "/opt/zh/.zor/sampling.txt");

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(str(getCurrentDirectory()), cwd);
}

TEST_F(Environment, VariablesAndTexts) {
  remember("ZOR_PLATFORM_TEST_VAR");
  unsetenv("ZOR_PLATFORM_TEST_VAR");
  // An unset variable reads as an empty text, so callers cannot tell it from one set to nothing.
  EXPECT_EQ(str(getEnvironmentVariable("ZOR_PLATFORM_TEST_VAR")), "");
  {
    LogCapture log;
    z_setenv("ZOR_PLATFORM_TEST_VAR", "-agentpath:/x=a,b");
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"z_setenv: ZOR_PLATFORM_TEST_VAR=-agentpath:/x=a,b"}));
  }
  EXPECT_EQ(str(getEnvironmentVariable("ZOR_PLATFORM_TEST_VAR")), "-agentpath:/x=a,b");

  EXPECT_EQ(str(getErrnoText(ENOENT)), "No such file or directory");
  EXPECT_EQ(str(getErrnoText(ENOSPC)), "No space left on device");

  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char expected[16];
  strftime(expected, sizeof expected, "%Y%m%d", &local);
  std::string date = str(getDateText());
  EXPECT_EQ(date.size(), 8u);
  // The date is read a moment after now. In the last minute of the day it may already be the next
  // one, so the comparison is skipped then.
  if (local.tm_hour != 23 || local.tm_min != 59) {
    EXPECT_EQ(date, expected);
  }
  std::string stamp = str(getLocalTimeText());
  // The form is date, blank, time and three digits after the point: 10 + 1 + 8 + 1 + 3 = 23
  // characters. The test stops here on another length, because the checks below use fixed
  // positions up to 19.
  ASSERT_EQ(stamp.size(), 23u) << stamp;
  // Leaves out the dashes at 4 and 7, so 2031-04-05 becomes 20310405, the form of the date text.
  EXPECT_EQ(stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2), date.substr(0, 8));
  for (size_t i : {4u, 7u}) {
    EXPECT_EQ(stamp[i], '-');
  }
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');
  EXPECT_EQ(stamp[16], ':');
  EXPECT_EQ(stamp[19], '.');
}

}  // namespace
