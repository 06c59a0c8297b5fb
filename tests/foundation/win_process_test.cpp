#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "PlatformTestSupport.h"
#include "foundation/WinProcess.h"

namespace {

// A child process that runs `program` with exactly `args` (argv[0] first)
// and blocks until the test ends it. The constructor returns once the exec
// has happened, so /proc shows the new program.
class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int execPipe[2];
    int stdinPipe[2];
    if (pipe2(execPipe, O_CLOEXEC) != 0 || pipe(stdinPipe) != 0) {
      return;
    }
    std::vector<char*> argv;
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(stdinPipe[0], 0);
      close(stdinPipe[1]);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(execPipe[1]);
    close(stdinPipe[0]);
    stdinWrite_ = stdinPipe[1];
    // Ends at the exec (the pipe closes with it); a signal that interrupts
    // the read must not end the wait before the child has its command line.
    char c;
    ssize_t n;
    while ((n = read(execPipe[0], &c, 1)) > 0 || (n < 0 && errno == EINTR)) {
    }
    close(execPipe[0]);
    // The pipe closes part way through the exec, before the kernel has put
    // the new command line in place: wait until the child shows it.
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    for (int i = 0; i < 60000 && !hasCommandLine(cmdline); i++) {
      usleep(1000);
    }
  }
  ~ChildProcess() { stop(); }

  pid_t pid() const { return pid_; }

  static bool hasCommandLine(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return true;  // gone: nothing to wait for
    char c;
    const ssize_t n = read(fd, &c, 1);
    close(fd);
    return n != 0;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (stdinWrite_ >= 0) {
      close(stdinWrite_);
      stdinWrite_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int stdinWrite_ = -1;
};

std::string realPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

std::vector<i32> allPids() {
  ZVectorSafe<i32> pids;
  listProcessIds(pids);
  std::vector<i32> out;
  for (int i = 0; i < pids.size; i++) {
    out.push_back(pids.get(i));
  }
  return out;
}

bool contains(const std::vector<i32>& pids, i32 pid) {
  return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

const std::vector<std::string> kChildArgs = {"/bin/sh", "-c", "read line", "zor name with blank", "",
                                             "\xc3\xbc\"q\\"};

TEST(ProcessQueries, CommandLinePathOwnerAndLivenessOfAChild) {
  ChildProcess child("/bin/sh", kChildArgs);
  ASSERT_GT(child.pid(), 0);

  ZVector<ZString> args;
  getCommandLineByPid(args, child.pid());
  EXPECT_EQ(strings(args), kChildArgs);

  EXPECT_EQ(str(getProcessPathByPid(child.pid())), realPath("/bin/sh"));
  EXPECT_EQ(getProcessOwnerUid(child.pid()), static_cast<i64>(geteuid()));

  ZWString line = readProcessCommandLine(child.pid());
  EXPECT_EQ(str(toUtf8(line)), "/bin/sh -c \"read line\" \"zor name with blank\" \"\" \"\xc3\xbc\\\"q\\\\\"");

  std::vector<i32> pids = allPids();
  EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
  EXPECT_TRUE(contains(pids, child.pid()));
  EXPECT_TRUE(contains(pids, getProcessId()));

  i32 gone = child.pid();
  child.stop();
  EXPECT_FALSE(contains(allPids(), gone));
  ZVector<ZString> none;
  getCommandLineByPid(none, gone);
  EXPECT_EQ(none.size, 0);
  EXPECT_EQ(str(getProcessPathByPid(gone)), "");
  EXPECT_EQ(getProcessOwnerUid(gone), -1);
  EXPECT_EQ(readProcessCommandLine(gone).length, 0);
  getCommandLineByPid(none, -1);
  EXPECT_EQ(none.size, 0);
}

TEST(ProcessQueries, AZombieGivesItsExecutableNameAlone) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _exit(0);
  }
  // Not reaped yet: the process stays listed, but without command line or
  // executable link. Waited for without reaping it, however long a loaded
  // machine takes to run the child to its end.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(info.si_pid, child);
  ZVector<ZString> args;
  getCommandLineByPid(args, child);
  EXPECT_EQ(strings(args), (std::vector<std::string>{"foundation_test"}))
      << "the kernel's name of the executable, at most 15 bytes";
  EXPECT_EQ(readProcessCommandLine(child).length, 0);
  EXPECT_TRUE(contains(allPids(), child));
  waitpid(child, nullptr, 0);
}

TEST(ProcessQueries, OwnProcess) {
  EXPECT_EQ(getProcessId(), static_cast<i32>(getpid()));
  ZVector<ZString> args;
  getOwnCommandLine(args);
  ASSERT_GE(args.size, 1);
  EXPECT_NE(str(args.get(0)).find("foundation_tests"), std::string::npos) << str(args.get(0));
  EXPECT_EQ(str(getProcessPathByPid(getProcessId())), realPath("/proc/self/exe"));

  struct passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(str(getUserName()), me->pw_name);
  EXPECT_EQ(str(getUserNameByUid(static_cast<i64>(geteuid()))), me->pw_name);
  EXPECT_EQ(str(getUserNameByUid(-1)), "");
}

TEST(ProcessQueries, SpecialJavaPidsByExecutableName) {
  ScratchDir dir;
  std::string sleepBinary = realPath("/bin/sleep");
  for (const char* name : {"java", "Tomcat9.exe", "javac"}) {
    std::string copy = dir / name;
    std::string command = "cp '" + sleepBinary + "' '" + copy + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  // They sleep far longer than a loaded machine can take for the test,
  // which ends them.
  ChildProcess java(dir / "java", {"java", "100000"});
  ChildProcess tomcat(dir / "Tomcat9.exe", {"tomcat", "100000"});
  ChildProcess javac(dir / "javac", {"javac", "100000"});
  ChildProcess plain(sleepBinary, {"sleep", "100000"});

  ZVector<i32> pids;
  getSpecialJavaPids(&pids);
  std::vector<i32> found(pids.data, pids.data + pids.size);
  EXPECT_TRUE(contains(found, java.pid()));
  EXPECT_TRUE(contains(found, tomcat.pid()));
  EXPECT_FALSE(contains(found, javac.pid()));
  EXPECT_FALSE(contains(found, plain.pid()));
  EXPECT_FALSE(contains(found, getProcessId()));

  EXPECT_EQ(fatalLineOf([] { getSpecialJavaPids(nullptr); }), "error at WinProcess:316: assertion failed: value is NULL");
}

TEST(ProcessQueries, WindowsOnlyServicesAnswerTheirFailureValues) {
  i32 exitCode = 42;
  EXPECT_FALSE(runAsAdministrator(ZString("/bin/true"), ZString(""), &exitCode, true));
  EXPECT_EQ(exitCode, 42);

  EXPECT_NE(loadLibraryFunction("libc.so.6", "strlen"), nullptr);
  EXPECT_EQ(loadLibraryFunction("libc.so.6", "zor_no_such_function"), nullptr);
  EXPECT_EQ(loadLibraryFunction("libzor-no-such-library.so", "strlen"), nullptr);
}

}  // namespace
