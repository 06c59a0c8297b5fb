/*
 * Checks a mutex that is backed by lock files in /tmp, first within one process and then against a
 * forked child that holds the lock. Names with "Global\" map to one directory for all users, other
 * names to a directory of the effective user. The two-process tests follow one pattern: the child
 * locks and reports through a pipe, the parent's attempt is seen to wait, and then the child
 * unlocks, is killed or keeps the lock beyond the bound. Several checks depend on real time, so
 * their limits leave room for slow machines.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "LogCapture.h"
#include "PlatformTestSupport.h"
#include "foundation/InterProcessMutex.h"
#include "foundation/WinTime.h"

namespace {

// Must give the same path as the code under test builds for the effective user.
std::string localDir() {
  return "/tmp/.zorvane-mutexes-" + std::to_string(geteuid());
}

// A mutex name of this test process; its lock file is removed at the end.
struct TestMutexName {
  // The process id in the name keeps test runs that overlap from waiting for each other's locks.
  explicit TestMutexName(const char* prefix, const char* tag) {
    name = std::string(prefix) + "zor-test-" + tag + "-" + std::to_string(getpid());
  }
  // The tests declare this before their mutexes, so it is destroyed after them and the file goes
  // last.
  ~TestMutexName() { unlink(str(interProcessMutexPath(name.c_str())).c_str()); }
  std::string name;
};

TEST(InterProcessMutexPath, GlobalAndLocalNamesMapToLockFiles) {
  EXPECT_EQ(str(interProcessMutexPath("Global\\ZORVANE MUTEX6 G")), "/tmp/.zorvane-mutexes/ZORVANE MUTEX6 G.lock");
  EXPECT_EQ(str(interProcessMutexPath("Global\\ZORVANE MUTEX5 G")), "/tmp/.zorvane-mutexes/ZORVANE MUTEX5 G.lock");
  EXPECT_EQ(str(interProcessMutexPath("Local\\ZORVANE MUTEX5 L")), localDir() + "/ZORVANE MUTEX5 L.lock");
  EXPECT_EQ(str(interProcessMutexPath("Zorvane Java Profiler RUNNING")),
            localDir() + "/Zorvane Java Profiler RUNNING.lock");
  // A slash is refused after the prefix as well, since it would lead out of the lock directory.
  // The refusal shows as an empty path.
  for (const char* bad : {"", "Global\\", "Local\\", "Global\\a/b", "../x"}) {
    EXPECT_EQ(str(interProcessMutexPath(bad)), "") << bad;
  }
  EXPECT_EQ(str(interProcessMutexPath(nullptr)), "");
}

TEST(InterProcessMutexTest, DirectoriesAndInvalidMutexes) {
  TestMutexName global("Global\\", "dirs");
  TestMutexName local("Local\\", "dirs");
  InterProcessMutex g(global.name.c_str());
  InterProcessMutex l(local.name.c_str());
  EXPECT_TRUE(g.isValid());
  EXPECT_TRUE(l.isValid());
  struct stat st;
  ASSERT_EQ(lstat(localDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(lstat("/tmp/.zorvane-mutexes", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mode is checked only if this user owns the directory.
  if (st.st_uid == geteuid()) {
    EXPECT_EQ(st.st_mode & 07777, 01777u) << "shared by all users, sticky";
  }
  ASSERT_EQ(stat(str(interProcessMutexPath(global.name.c_str())).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "other users' processes can open it to lock";

  InterProcessMutex invalid("Global\\bad/name");
  EXPECT_FALSE(invalid.isValid());
  // On an invalid mutex, locking, unlocking and guarding must simply return, so callers need no
  // check of their own.
  invalid.lock();
  invalid.unlock();
  { InterProcessMutexGuard guard(&invalid); }

  EXPECT_EQ(fatalLineOf([] { InterProcessMutex m(nullptr); }),
            "error at InterProcessMutex:30: assertion failed: value is NULL");
  EXPECT_EQ(fatalLineOf([] { InterProcessMutexGuard guard(nullptr); }),
            "error at InterProcessMutex:39: assertion failed: value is NULL");
}

TEST(InterProcessMutexTest, LockFilesAreNotCreatedThroughLinks) {
  ScratchDir dir;
  TestMutexName local("Local\\", "link");
  { InterProcessMutex prepare("Local\\zor-test-prepare"); }  // creates the directory
  // Only the directory has to remain: the link below can't be planted without it.
  unlink(str(interProcessMutexPath("Local\\zor-test-prepare")).c_str());
  std::string lockPath = str(interProcessMutexPath(local.name.c_str()));
  std::string target = dir / "planted";
  // The link dangles, so a creating open that followed it would make the file "planted".
  ASSERT_EQ(symlink(target.c_str(), lockPath.c_str()), 0);
  InterProcessMutex mutex(local.name.c_str());
  EXPECT_FALSE(mutex.isValid());
  EXPECT_EQ(access(target.c_str(), F_OK), -1);
  mutex.lock();
  mutex.unlock();
}

// Counts overlapping critical sections of threads that lock through `lockOf`.
void expectSerialised(const std::function<InterProcessMutex&(int)>& lockOf) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        InterProcessMutexGuard guard(&lockOf(t));
        if (inside.fetch_add(1) != 0) {
          overlapped = true;
        }
        // The counter is deliberately not atomic, and its read and write are kept apart. If two
        // threads got in together, one increment could be lost and the sum would fall short of 2 *
        // 200 = 400.
        int seen = counter;
        // Four of the 200 rounds (0, 50, 100 and 150) sleep inside the section, which gives an
        // overlap time to happen.
        if (i % 50 == 0) {
          usleep(1000);
        }
        counter = seen + 1;
        // Runs before the guard's destructor unlocks; the other order would report overlaps that
        // never happened.
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_FALSE(overlapped.load());
  EXPECT_EQ(counter, 400);
}

TEST(InterProcessMutexTest, ThreadsSerialiseOnOneOrTwoInstances) {
  TestMutexName name("Global\\", "threads");
  InterProcessMutex a(name.name.c_str());
  InterProcessMutex b(name.name.c_str());
  ASSERT_TRUE(a.isValid());
  // With two instances the exclusion has to work between instances in one process; with one shared
  // instance, between threads that use the same object.
  expectSerialised([&](int t) -> InterProcessMutex& { return t == 0 ? a : b; });
  expectSerialised([&](int) -> InterProcessMutex& { return a; });
}

// A child process takes the mutex and reports on a pipe; the parent's waiter
// must block until the child lets go: by unlocking, or by dying.
class TwoProcesses : public ::testing::Test {
 protected:
  // Returns the child's process id once it has locked, or -1 on failure. The caller has to kill
  // and reap the child, which otherwise stays in pause().
  pid_t startHolder(const std::string& name, bool unlockOnRequest) {
    int ready[2];
    int release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) {
      return -1;
    }
    pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      close(release[1]);
      InterProcessMutex mutex(name.c_str());
      mutex.lock();
      char c = 'L';
      if (write(ready[1], &c, 1) != 1) {
        _exit(2);
      }
      // Blocks until the parent writes a byte or closes its end. A closed pipe gives 0, and then
      // the lock is kept.
      if (read(release[0], &c, 1) == 1 && unlockOnRequest) {
        mutex.unlock();
      }
      // The child lives on after unlocking, so a waiter that gets in does so because of the unlock
      // and not because the process ended.
      pause();
      // _exit skips the destructors copied by the fork, among them the one that would remove the
      // parent's lock file.
      _exit(0);
    }
    // With the parent's copy of the write end closed, the read below returns 0 if the child dies
    // early, instead of waiting forever.
    close(ready[1]);
    close(release[0]);
    releaseWrite = release[1];
    char c = 0;
    if (read(ready[0], &c, 1) != 1 || c != 'L') {
      child = -1;
    }
    close(ready[0]);
    return child;
  }

  void TearDown() override {
    if (releaseWrite >= 0) {
      close(releaseWrite);
    }
  }

  int releaseWrite = -1;
};

TEST_F(TwoProcesses, SecondProcessBlocksUntilTheHolderIsKilled) {
  TestMutexName name("Global\\", "abandoned");
  pid_t holder = startHolder(name.name, false);
  ASSERT_GT(holder, 0);

  InterProcessMutex mutex(name.name.c_str());
  ASSERT_TRUE(mutex.isValid());
  std::atomic<i64> acquiredAt{0};
  std::thread waiter([&] {
    mutex.lock();
    acquiredAt = getTimeNs();
    mutex.unlock();
  });
  sleepMs(300);
  EXPECT_EQ(acquiredAt.load(), 0) << "acquired while the other process held it";
  i64 killedAt = getTimeNs();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // Waits at most 500 * 10 ms = 5 s, then goes on to the join, which itself has no limit.
  for (int i = 0; i < 500 && acquiredAt.load() == 0; i++) {
    sleepMs(10);
  }
  waiter.join();
  ASSERT_NE(acquiredAt.load(), 0);
  EXPECT_LT(acquiredAt.load() - killedAt, 2000000000LL) << "an abandoned mutex counts as acquired at once";
}

TEST_F(TwoProcesses, SecondProcessGetsItWhenTheHolderUnlocks) {
  TestMutexName name("Local\\", "handoff");
  pid_t holder = startHolder(name.name, true);
  ASSERT_GT(holder, 0);
  InterProcessMutex mutex(name.name.c_str());
  std::atomic<bool> acquired{false};
  // The guard unlocks when the thread ends, after the flag is set.
  std::thread waiter([&] {
    InterProcessMutexGuard guard(&mutex);
    acquired = true;
  });
  sleepMs(200);
  EXPECT_FALSE(acquired.load());
  char c = 'U';
  ASSERT_EQ(write(releaseWrite, &c, 1), 1);
  waiter.join();
  EXPECT_TRUE(acquired.load());
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// Any process of the machine can hold a machine-wide lock file: the wait for
// it is bounded, and then the caller goes on without it, with a warning.
TEST_F(TwoProcesses, WaitForAHeldLockFileEndsAfterItsBound) {
  TestMutexName name("Global\\", "held");
  pid_t holder = startHolder(name.name, false);
  ASSERT_GT(holder, 0);
  LogCapture log;
  InterProcessMutex mutex(name.name.c_str(), 200);
  const i64 start = getTimeNs();
  {
    InterProcessMutexGuard guard(&mutex);
    // The bound is 200 ms; 150 ms leaves room for timer inaccuracy, and the upper limit of 30 s
    // only catches an endless wait.
    EXPECT_GE(getTimeNs() - start, 150000000LL);
    EXPECT_LT(getTimeNs() - start, 30000000000LL);
  }
  EXPECT_EQ(log.messages(), std::vector<std::string>{"warning: mutex \"" + name.name +
                                                     "\" is held by another process; going on without it after 200 ms"});
  // From then on the instance only tries: no second wait, no second warning.
  const i64 again = getTimeNs();
  mutex.lock();
  mutex.unlock();
  // 100 ms is half the bound, so a second full wait would fail here.
  EXPECT_LT(getTimeNs() - again, 100000000LL);
  EXPECT_EQ(log.messages().size(), 1u);
  // Once the holder is gone, the try takes the lock file again: a new
  // instance has to wait for it.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  mutex.lock();
  InterProcessMutex other(name.name.c_str(), 200);
  // flock-style exclusion is observed from outside: `other` must use up its own 200 ms while the
  // first instance holds the file.
  const i64 blocked = getTimeNs();
  other.lock();
  EXPECT_GE(getTimeNs() - blocked, 150000000LL) << "the first instance holds the lock file again";
  other.unlock();
  mutex.unlock();
  // The second warning comes from `other`; the first instance added none.
  EXPECT_EQ(log.messages().size(), 2u);
}

}  // namespace
