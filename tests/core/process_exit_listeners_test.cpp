// Process-exit listeners over forked children: exact exit codes in the order
// the processes end, zombies of other parents, processes gone before they
// are registered, the /proc polling fallback, many processes at once, many
// registrations of few processes, and more processes than the descriptor
// budget.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "foundation/LogCapture.h"
#include "core/ProcessExitListeners.h"

namespace {

// In a forked child: only the gate stays open (as standard input), so that
// no child holds another child's gate.
void keepOnlyGate(int readEnd) {
  dup2(readEnd, 0);
  close_range(3, ~0U, 0);
}

void waitForGate() {
  char c;
  while (read(0, &c, 1) > 0) {
  }
}

// A child that ends when its pipe is closed: with its code, or by a signal.
struct GatedChild {
  pid_t pid = -1;
  int gate = -1;  // write end; closing it lets the child end

  explicit GatedChild(int exitCode) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      keepOnlyGate(fds[0]);
      waitForGate();
      _exit(exitCode);
    }
    close(fds[0]);
    gate = fds[1];
  }
  void release() {
    if (gate >= 0) close(gate);
    gate = -1;
  }
  void reap() {
    release();
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~GatedChild() { reap(); }
};

// Waits until n ints are recorded (at most 20 s) and takes them all.
std::vector<int> takeWhenRecorded(int n) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      ScopedLock lock(&processListenerLock(), "test");
      ZVector<int>& exited = exitedProcesses();
      if (exited.size >= n || std::chrono::steady_clock::now() > end) {
        std::vector<int> all(exited.data, exited.data + exited.size);
        exited.removeRange(0, exited.size);
        return all;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int recordedCount() {
  ScopedLock lock(&processListenerLock(), "test");
  return exitedProcesses().size;
}

void waitUntilRecorded(int n) {
  for (int i = 0; i < 10000 && recordedCount() < n; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Waits until the process has ended (without reaping it).
void waitUntilEnded(pid_t pid) {
  siginfo_t info;
  waitid(P_PID, pid, &info, WEXITED | WNOWAIT);
}

class ProcessExitListeners : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    setProcessExitPollingOnly(GetParam());
    takeWhenRecorded(0);
  }
  void TearDown() override {
    setProcessExitPollingOnly(false);
    setProcessExitDescriptorBudget(-1);
  }
};

TEST_P(ProcessExitListeners, ChildrenGiveTheirExactCodesAndSignals) {
  GatedChild three(3), zero(0), max(255), killed(0);
  ASSERT_GT(killed.pid, 0);
  registerProcessExitListener(three.pid, 11);
  registerProcessExitListener(zero.pid, 12);
  registerProcessExitListener(max.pid, 13);
  registerProcessExitListener(killed.pid, 14);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(takeWhenRecorded(0).empty()) << "nothing has ended yet";

  // Each ends only after the previous one's record is there.
  max.release();
  EXPECT_EQ(takeWhenRecorded(2), (std::vector<int>{13, 255}));
  zero.release();
  waitUntilEnded(zero.pid);
  kill(killed.pid, SIGKILL);
  waitUntilEnded(killed.pid);
  three.release();
  waitUntilEnded(three.pid);
  std::vector<int> later = takeWhenRecorded(6);
  // The three ended before this poll; their watchers woke in any order.
  std::map<int, int> codes;
  for (size_t i = 0; i + 1 < later.size(); i += 2) codes[later[i]] = later[i + 1];
  EXPECT_EQ(later.size(), 6u);
  EXPECT_EQ(codes, (std::map<int, int>{{11, 3}, {12, 0}, {14, 128 + SIGKILL}}));
}

TEST_P(ProcessExitListeners, TwoEndingBeforeOnePollComeInTheirOrder) {
  GatedChild first(7), second(8);
  registerProcessExitListener(second.pid, 22);
  registerProcessExitListener(first.pid, 21);
  first.release();
  waitUntilEnded(first.pid);
  // The first record is in before the second process ends.
  waitUntilRecorded(2);
  second.release();
  EXPECT_EQ(takeWhenRecorded(4), (std::vector<int>{21, 7, 22, 8}));
}

TEST_P(ProcessExitListeners, ZombieOfAnotherParentGivesItsCode) {
  // A child that starts a grandchild, tells its pid and never reaps it.
  int report[2], gate[2], hold[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(gate), 0);
  ASSERT_EQ(pipe(hold), 0);
  pid_t middle = fork();
  if (middle == 0) {
    close(report[0]);
    close(gate[1]);
    close(hold[1]);
    pid_t grandchild = fork();
    if (grandchild == 0) {
      keepOnlyGate(gate[0]);
      waitForGate();
      _exit(42);
    }
    if (write(report[1], &grandchild, sizeof grandchild) != sizeof grandchild) _exit(1);
    close(gate[0]);
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    _exit(0);
  }
  close(report[1]);
  close(gate[0]);
  close(hold[0]);
  pid_t grandchild = -1;
  ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
  registerProcessExitListener(grandchild, 31);
  close(gate[1]);
  EXPECT_EQ(takeWhenRecorded(2), (std::vector<int>{31, 42}));
  close(hold[1]);
  close(report[0]);
  waitpid(middle, nullptr, 0);
}

TEST_P(ProcessExitListeners, ProcessGoneBeforeRegistrationIsRecordedAtOnceWithMinusOne) {
  LogCapture log;
  GatedChild gone(5);
  pid_t pid = gone.pid;
  gone.reap();
  registerProcessExitListener(pid, 41);
  ASSERT_EQ(recordedCount(), 2) << "recorded by the registration itself";
  EXPECT_EQ(takeWhenRecorded(2), (std::vector<int>{41, -1}));
  EXPECT_NE(log.text().find("GetExitCodeProcess failed"), std::string::npos) << log.text();
}

TEST_P(ProcessExitListeners, TwoHundredProcessesEndingAtOnce) {
  constexpr int kCount = 200;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kCount; i++) {
    pid_t pid = fork();
    if (pid == 0) {
      keepOnlyGate(fds[0]);
      waitForGate();
      _exit(i % 256);
    }
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  close(fds[0]);
  for (int i = 0; i < kCount; i++) registerProcessExitListener(pids[i], 1000 + i);
  close(fds[1]);
  std::vector<int> all = takeWhenRecorded(2 * kCount);
  std::map<int, int> codes;
  for (size_t i = 0; i + 1 < all.size(); i += 2) {
    EXPECT_EQ(codes.count(all[i]), 0u) << "listener " << all[i] << " recorded twice";
    codes[all[i]] = all[i + 1];
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * kCount));
  for (int i = 0; i < kCount; i++) EXPECT_EQ(codes[1000 + i], i % 256) << i;
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  EXPECT_EQ(pendingProcessExitListeners(), 0) << "every registration answered";
  EXPECT_EQ(watchedProcessCount(), 0) << "every watch removed";
}

// The entries of a /proc/self directory ("fd", "task").
int entriesOf(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') n++;
    }
    closedir(d);
  }
  return n;
}

// 1500 registrations on three processes: one watch (and at most one
// descriptor) per process, no thread per registration, and every
// registration answered with its process's code, in the order they came.
TEST_P(ProcessExitListeners, ManyRegistrationsOnFewProcessesShareOneWatchEach) {
  constexpr int kPerProcess = 500;
  GatedChild children[3] = {GatedChild(3), GatedChild(4), GatedChild(5)};
  const int fdsBefore = entriesOf("/proc/self/fd");
  const int threadsBefore = entriesOf("/proc/self/task");
  for (int i = 0; i < kPerProcess; i++) {
    for (int k = 0; k < 3; k++) registerProcessExitListener(children[k].pid, 10000 * (k + 1) + i);
  }
  EXPECT_EQ(watchedProcessCount(), 3);
  EXPECT_EQ(pendingProcessExitListeners(), 3 * kPerProcess);
  EXPECT_EQ(processExitDescriptors(), GetParam() ? 0 : 3);
  EXPECT_LE(entriesOf("/proc/self/fd") - fdsBefore, 4) << "three pidfds and the watcher's wake-up at most";
  EXPECT_LE(entriesOf("/proc/self/task") - threadsBefore, 1) << "one watcher thread at most";
  for (GatedChild& c : children) c.release();
  std::vector<int> all = takeWhenRecorded(2 * 3 * kPerProcess);
  ASSERT_EQ(all.size(), static_cast<size_t>(2 * 3 * kPerProcess));
  std::map<int, int> last = {{1, -1}, {2, -1}, {3, -1}};
  std::map<int, int> answered;
  for (size_t i = 0; i + 1 < all.size(); i += 2) {
    const int process = all[i] / 10000;
    const int registration = all[i] % 10000;
    ASSERT_TRUE(process >= 1 && process <= 3) << all[i];
    EXPECT_EQ(all[i + 1], process + 2) << all[i];
    EXPECT_GT(registration, last[process]) << "registrations of one process answered in their order";
    last[process] = registration;
    answered[all[i]]++;
  }
  EXPECT_EQ(answered.size(), static_cast<size_t>(3 * kPerProcess)) << "each registration once";
  EXPECT_EQ(watchedProcessCount(), 0);
}

TEST_P(ProcessExitListeners, RegisteringAProcessTwiceAnswersBoth) {
  GatedChild child(9);
  registerProcessExitListener(child.pid, 51);
  registerProcessExitListener(child.pid, 52);
  EXPECT_EQ(watchedProcessCount(), 1);
  child.release();
  EXPECT_EQ(takeWhenRecorded(4), (std::vector<int>{51, 9, 52, 9}));
}

// Past the descriptor budget processes are watched through /proc: every one
// is still answered with its exact code, and the watches hold no more
// descriptors than the budget.
TEST_P(ProcessExitListeners, MoreProcessesThanTheDescriptorBudget) {
  constexpr int kCount = 20;
  setProcessExitDescriptorBudget(4);
  std::vector<std::unique_ptr<GatedChild>> children;
  for (int i = 0; i < kCount; i++) {
    children.push_back(std::make_unique<GatedChild>(20 + i));
    registerProcessExitListener(children.back()->pid, 600 + i);
  }
  EXPECT_EQ(watchedProcessCount(), kCount);
  EXPECT_LE(processExitDescriptors(), 4);
  for (auto& c : children) c->release();
  std::vector<int> all = takeWhenRecorded(2 * kCount);
  std::map<int, int> codes;
  for (size_t i = 0; i + 1 < all.size(); i += 2) codes[all[i]] = all[i + 1];
  EXPECT_EQ(all.size(), static_cast<size_t>(2 * kCount));
  for (int i = 0; i < kCount; i++) EXPECT_EQ(codes[600 + i], 20 + i) << i;
  EXPECT_EQ(processExitDescriptors(), 0);
  setProcessExitDescriptorBudget(-1);
}

INSTANTIATE_TEST_SUITE_P(Watch, ProcessExitListeners, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ProcPolling" : "Pidfd");
                         });

}  // namespace
