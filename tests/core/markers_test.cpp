// Agent markers in shared memory and marker files, and the free-port
// computation over them. Every test works on shared areas, mutexes and a
// markers directory of its own, so that it neither sees nor disturbs the
// agents and tools of the machine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/CoreTestSupport.h"
#include "core/MarkersOnSharedMemory.h"
#include "foundation/FileUtils.h"
#include "foundation/InterProcessMutex.h"
#include "foundation/LogCapture.h"
#include "foundation/WinProcess.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

// Set in a forked child that ends with exit(): the threads of its parent
// (an exit watcher that an earlier test started) are not in the child, so
// what their stacks held would count as leaked there.
bool forkedChildExits = false;
// LeakSanitizer calls this hook, looked up by its plain C name, before its leak check; a nonzero
// result skips the check. The flag is set only in the forked child that leaves through std::exit,
// so the parent process stays checked.
extern "C" int __lsan_is_turned_off() { return forkedChildExits ? 1 : 0; }

namespace {

struct Marker {
  int pid, port, type;
  bool operator==(const Marker& o) const { return pid == o.pid && port == o.port && type == o.type; }
};

// Unpacks the flat list from collectMarkers, in which three consecutive ints form one marker. The
// default mask has every bit set and therefore filters nothing by type.
std::vector<Marker> markers(u32 mask = 0xFFFFFFFFu) {
  ZVector<int> out;
  EXPECT_TRUE(collectMarkers(mask, out));
  EXPECT_EQ(out.size % 3, 0);
  std::vector<Marker> list;
  // Testing i + 2 keeps the reads in range even if the size is no multiple of three, since the
  // expectation above does not stop the function.
  for (i32 i = 0; i + 2 < out.size; i += 3) list.push_back({out.get(i), out.get(i + 1), out.get(i + 2)});
  return list;
}

// Counts instead of searching, so that a process listed twice, once for each area or for a slot
// and a file, shows up as 2.
int markersOf(const std::vector<Marker>& list, int pid) {
  int n = 0;
  for (const Marker& m : list) n += m.pid == pid;
  return n;
}

std::vector<int> freePorts(int from, int to) {
  ZVector<int> out;
  computeFreePorts(&out, from, to);
  return std::vector<int>(out.data, out.data + out.size);
}

// Binary mode keeps "\r\n" as given. A failed ASSERT leaves only this helper; the calling test
// goes on.
void writeText(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// A pid that belonged to a process which has ended.
int deadPid() {
  pid_t child = fork();
  // _exit skips the exit handlers and buffered output that the child inherited from the test
  // process.
  if (child == 0) _exit(0);
  int status = 0;
  // Reaping matters: until then the child is a zombie and its pid still counts as existing.
  // Afterwards the system may hand the number out again.
  waitpid(child, &status, 0);
  return child;
}

// A TCP socket listening on 127.0.0.1 at a port the system picks.
struct LoopbackListener {
  int fd = -1;
  // Stays 0 when bind or listen fails, which a test can check before it relies on the listener.
  int port = 0;
  LoopbackListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from the initialisation, which makes the kernel choose a free port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) return;
    socklen_t len = sizeof(a);
    // Reads back the port that the kernel chose; it arrives in network byte order.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackListener() { close(fd); }
};

// A port that nobody used a moment ago.
int unusedPort() {
  // The return value is copied before the destructor closes the socket, so the port is free again
  // once the caller has it. Nothing reserves it from then on.
  LoopbackListener probe;
  return probe.port;
}

// Redirects both marker stores for each test: area 0 (global) and area 1 (per user) get unique
// object and mutex names, and ProgramData points to a temporary directory where the marker files
// land. TearDown puts names, environment and options back, even after a failed assertion.
class Markers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names of this process and this run of a test: the log names a failed
    // area once per name and process.
    static i32 round = 0;
    // The pid keeps parallel test processes apart and the counter keeps tests within one process
    // apart, as in "4711-0" and then "4711-1".
    std::string id = std::to_string(getpid()) + "-" + std::to_string(round++);
    noForm = "Global\\no/form-" + id;
    globalName = "Global\\zortest-" + id + " SHARE G";
    localName = "Local\\zortest-" + id + " SHARE L";
    globalMutex = "Global\\zortest-" + id + " MUTEX G";
    localMutex = "Local\\zortest-" + id + " MUTEX L";
    // The POSIX names behind the two areas, needed to create an object ahead of the code under
    // test and to unlink it afterwards. The per-user one ends in the effective uid, for example
    // "SHARE L-1000".
    globalObject = "/zortest-" + id + " SHARE G";
    localObject = "/zortest-" + id + " SHARE L-" + std::to_string(geteuid());
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/zormarkers.XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's own writable
    // buffer.
    dir = mkdtemp(pattern.data());
    const char* programData = getenv("ProgramData");
    // Kept apart from the value, because a variable that was set but empty must be restored as
    // empty and not removed.
    programDataWasSet = programData != nullptr;
    savedProgramData = programData != nullptr ? programData : "";
    setenv("ProgramData", dir.c_str(), 1);
    savedSkipPortCheck = ourOptions.skipAdvancedPortCheck;
    // Has to follow setenv, so that the markers directory is worked out from the new ProgramData.
    resetMarkersDirectory();
    useNames(globalName, localName);
  }

  void TearDown() override {
    setMarkerAreaNames(0, "Global\\ZORVANE SHARE5 G", "Global\\ZORVANE MUTEX5 G");
    setMarkerAreaNames(1, "Local\\ZORVANE SHARE5 L", "Local\\ZORVANE MUTEX5 L");
    // Unlinking removes only the name; a mapping that is still open stays valid until it is
    // unmapped.
    shm_unlink(globalObject.c_str());
    shm_unlink(localObject.c_str());
    for (const std::string& m : {globalMutex, localMutex}) unlink(interProcessMutexPath(m.c_str()).text);
    if (programDataWasSet) {
      setenv("ProgramData", savedProgramData.c_str(), 1);
    } else {
      unsetenv("ProgramData");
    }
    resetMarkersDirectory();
    std::system(("rm -rf '" + dir + "'").c_str());
    ourOptions.skipAdvancedPortCheck = savedSkipPortCheck;
  }

  // Changes the area names but keeps this test's mutex names. Tests call it again halfway through
  // to make one or both areas unavailable.
  void useNames(const std::string& global, const std::string& local) {
    setMarkerAreaNames(0, global.c_str(), globalMutex.c_str());
    setMarkerAreaNames(1, local.c_str(), localMutex.c_str());
  }

  // The slots of an area that hold pid.
  std::vector<i32> slotsOf(i32 area, i32 pid) {
    std::vector<i32> found;
    MarkerAreaLock lock(area);
    for (i32 i = 0; i < lock.count(); i++) {
      if (lock.slots()[i].pid == pid) found.push_back(i);
    }
    return found;
  }

  // Puts a slot straight into an area.
  void putSlot(i32 area, i32 index, i32 pid, i32 port, i32 type, const char* name) {
    MarkerAreaLock lock(area);
    MarkerSlot& slot = lock.slots()[index];
    slot.pid = pid;
    slot.port = port;
    slot.type = type;
    // Clearing first, then copying at most one byte less than the field, leaves a NUL at the end
    // even for a name that is too long.
    std::memset(slot.name, 0, sizeof(slot.name));
    std::strncpy(slot.name, name, sizeof(slot.name) - 1);
    storeMarkerSlot(area, &slot);
  }

  std::string markerFile(int pid) { return dir + "/Zorvane/Markers/" + std::to_string(pid) + ".txt"; }

  std::string globalName, localName, globalMutex, localMutex, globalObject, localObject, dir, noForm;
  bool programDataWasSet = false;
  std::string savedProgramData;
  bool savedSkipPortCheck = false;
  int self = getProcessId();
};

TEST_F(Markers, WriteAnnouncesTheProcessInBothAreasAndASecondWriteReusesItsSlot) {
  LogCapture log;
  writeMarker(10001, 5, ZString("first session"));
  EXPECT_NE(log.text().find("shmem: " + globalName + ": OK, isFirst=1"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("shmem: " + localName + ": OK, isFirst=1"), std::string::npos);
  std::vector<Marker> list = markers();
  // The process now has a slot in both areas, yet must be listed once: collectMarkers merges them
  // by pid.
  ASSERT_EQ(markersOf(list, self), 1);
  for (const Marker& m : list) {
    if (m.pid == self) {
      EXPECT_EQ(m, (Marker{self, 10001, 5}));
    }
  }
  EXPECT_EQ(str(sessionNameOfPid(self)), "first session");

  writeMarker(10002, 6, ZString("second"));
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    std::vector<i32> slots = slotsOf(area, self);
    ASSERT_EQ(slots.size(), 1u) << "area " << area;
    // Slot 17929 does not exist: the remainder runs from 0 to 17928, so pid 20000 would start at
    // slot 2071.
    EXPECT_EQ(slots[0], self % kMarkerSlotCount) << "the probe starts at pid mod slot count";
  }
  list = markers();
  EXPECT_EQ(markersOf(list, self), 1);
  // Also shows that the areas are private to the test, as no other agent's marker appears.
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (Marker{self, 10002, 6}));
  EXPECT_EQ(str(sessionNameOfPid(self)), "second");
  // The marker now has type 6, binary 110, which shares no bit with 0x1.
  EXPECT_TRUE(markers(0x1).empty()) << "a mask without the marker's bits selects nothing";
  EXPECT_FALSE(isDirectory(zs(dir + "/Zorvane"))) << "no marker file while the global area works";
}

// The limit follows from the 48-byte name field: 44 bytes, three dots and a NUL fill it exactly. A
// 47-byte name is shortened although it would just fit with its NUL.
TEST_F(Markers, SessionNamesOf47BytesOrMoreAreShortenedTo44BytesAndDots) {
  struct Case {
    size_t length;
    std::string stored;
  } cases[] = {
      {0, ""},
      {46, std::string(46, 'a')},
      {47, std::string(44, 'a') + "..."},
      {120, std::string(44, 'a') + "..."},
  };
  for (const Case& c : cases) {
    // Each round overwrites the same slot, so the empty name comes first and every later read must
    // show the new text.
    writeMarker(1, 1, zs(std::string(c.length, 'a')));
    EXPECT_EQ(str(sessionNameOfPid(self)), c.stored) << c.length;
  }
}

TEST_F(Markers, SlotSearchProbesFromPidModuloSlotCount) {
  openMarkerAreas();
  ASSERT_TRUE(isMarkerAreaOpen(1));
  MarkerAreaLock lock(1);
  MarkerSlot* slots = lock.slots();
  // With true, a pid that has no slot is given a free one, which then belongs to it: the lookup
  // with false below finds the same slot. The result points into the locked array, so subtracting
  // slots gives its index.
  MarkerSlot* first = findMarkerByPid(1, 17930, true);
  ASSERT_EQ(first - slots, 1) << "17930 mod 17929";
  EXPECT_EQ(findMarkerByPid(1, 17930, false), first) << "found again by pid";
  EXPECT_EQ(findMarkerByPid(1, 17931, true) - slots, 2);
  // 35859 mod 17929 is 1 again. Slots 1 and 2 went to the two pids before, so the probe moves on
  // to 3.
  EXPECT_EQ(findMarkerByPid(1, 17930 + 17929, true) - slots, 3) << "slots 1 and 2 taken";
  // Without the request for a free slot, an unknown pid gives null and not an error; only an area
  // index outside 0 and 1 throws.
  EXPECT_EQ(findMarkerByPid(1, 12345, false), nullptr);
  EXPECT_THROW(findMarkerByPid(2, self, false), ZORRuntimeException);
  EXPECT_THROW(findMarkerByPid(-1, self, false), ZORRuntimeException);
}

TEST_F(Markers, SlotsOfEndedProcessesAreFreedByTheNextReaderOrWriter) {
  writeMarker(20000, 1, ZString("alive"));
  int dead = deadPid();
  int port = unusedPort();
  for (i32 area = 0; area < kMarkerAreaCount; area++) putSlot(area, 7, dead, port, 1, "crashed");
  // Confirms that the planted slot is there before the cleanup is tested; slotsOf itself frees
  // nothing.
  ASSERT_EQ(slotsOf(0, dead).size(), 1u);
  // This call is the reader that frees the slots. The port is not bound by anyone, so only the
  // stale marker could have kept it out of the result.
  EXPECT_EQ(freePorts(port, port), std::vector<int>{port}) << "an ended agent's port is free again";
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    EXPECT_TRUE(slotsOf(area, dead).empty()) << "area " << area;
    MarkerAreaLock lock(area);
    const MarkerSlot& slot = lock.slots()[7];
    EXPECT_EQ(slot.port, 0);
    EXPECT_EQ(slot.type, 0);
    EXPECT_EQ(slot.name[0], 0);
  }
  EXPECT_EQ(markersOf(markers(), self), 1) << "the live marker stays";
  EXPECT_EQ(sessionNameOfPid(dead).length, 0);
}

TEST_F(Markers, ShortOrTruncatedGlobalAreaHasFewerSlotsAndNeverFaults) {
  // Someone else's object under the global name: 2 slots and a few bytes,
  // full of junk (pid -1, names without NUL).
  int fd = shm_open(globalObject.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The 10 extra bytes do not make a third slot: the count is the size divided by the slot size,
  // rounded down. Bytes of 0xFF give each slot the pid -1.
  std::vector<unsigned char> junk(2 * sizeof(MarkerSlot) + 10, 0xFF);
  ASSERT_EQ(write(fd, junk.data(), junk.size()), (ssize_t)junk.size());
  LogCapture log;
  openMarkerAreas();
  ASSERT_TRUE(isMarkerAreaOpen(0));
  EXPECT_NE(log.text().find("shmem: " + globalName + ": OK, isFirst=0"), std::string::npos);
  {
    // The block ends the lock before writeMarker is called.
    MarkerAreaLock lock(0);
    EXPECT_EQ(lock.count(), 2);
  }
  // The junk slots belong to no process: freed, and the probe wraps to them.
  writeMarker(30000, 3, ZString("short"));
  std::vector<i32> slots = slotsOf(0, self);
  ASSERT_EQ(slots.size(), 1u);
  // The pid's usual starting slot may lie far beyond this area, so the probe has to be bounded by
  // the actual count and not by kMarkerSlotCount.
  EXPECT_LT(slots[0], 2);
  // A name that fills its 48 bytes without NUL reads as those 48 bytes.
  {
    MarkerAreaLock lock(0);
    MarkerSlot& slot = lock.slots()[slots[0]];
    // Fills the field to its last byte, so a reader that looks for a NUL would run into the memory
    // after it.
    std::memset(slot.name, 'x', sizeof(slot.name));
    storeMarkerSlot(0, &slot);
  }
  EXPECT_EQ(str(sessionNameOfPid(self)), std::string(48, 'x'));

  // Truncated under our feet: no slot left, no fault, the local area works.
  ASSERT_EQ(ftruncate(fd, 0), 0);
  writeMarker(30001, 3, ZString("truncated"));
  EXPECT_NE(log.text().find("warning: findMarkerByPid: no free slots in 0"), std::string::npos);
  std::vector<Marker> list = markers();
  ASSERT_EQ(markersOf(list, self), 1);
  EXPECT_EQ(list[0].port, 30001);
  struct stat st;
  // fd still refers to the same object, so this shows that the failed write did not make it grow
  // again.
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0) << "a short area is never written past its end";
  close(fd);
}

TEST_F(Markers, PerUserAreaThatOthersCanReadIsRefused) {
  int fd = shm_open(localObject.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The object has the full size, which leaves its permissions as the only ground for refusing it.
  ASSERT_EQ(ftruncate(fd, kMarkerAreaSize), 0);
  // fchmod sets the mode exactly, whereas the mode given to shm_open is reduced by the umask.
  ASSERT_EQ(fchmod(fd, 0644), 0);
  close(fd);
  LogCapture log;
  openMarkerAreas();
  // The second call meets the same refusal and must not log it again, which the search from first
  // + 1 checks.
  openMarkerAreas();
  EXPECT_TRUE(isMarkerAreaOpen(0));
  EXPECT_FALSE(isMarkerAreaOpen(1));
  std::string text = log.text();
  std::string failure = "shmem: " + localName + ": NULL (1)";
  size_t first = text.find(failure);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(failure, first + 1), std::string::npos) << "logged once per name and kind";
}

TEST_F(Markers, WithoutGlobalAreaTheMarkerGoesToAFileThatIsReadAsOneMarker) {
  useNames(noForm, localName);  // a name with no shared-object form
  LogCapture log;
  writeMarker(40000, 9, ZString("file session"));
  EXPECT_NE(log.text().find("shmem: " + noForm + ": NULL (0)"), std::string::npos) << log.text();
  std::string path = markerFile(self);
  EXPECT_NE(log.text().find("shmem: Global area is unavailable, creating marker " + path), std::string::npos);
  ASSERT_EQ(str(readTextFile(zs(path))), "port=40000\ntype=9\nname=file session\n");
  struct stat st;
  ASSERT_EQ(lstat((dir + "/Zorvane/Markers").c_str(), &st), 0);
  // In a sticky directory everyone may create files, but a user cannot delete or rename those of
  // others. lstat would show a symbolic link as such and not its target.
  EXPECT_EQ(st.st_mode & 07777, 01777u) << "shared, sticky";
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The per-user area still works, so this process now has a slot there as well as a file.
  std::vector<Marker> list = markers();
  EXPECT_EQ(markersOf(list, self), 1) << "the local slot and the file are one marker";
  // With neither area to read, the marker and the session name can only come from the file.
  useNames(noForm, "Local\\no/form");  // no area at all: the file alone
  list = markers();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (Marker{self, 40000, 9}));
  EXPECT_EQ(str(sessionNameOfPid(self)), "file session");
  EXPECT_EQ(freePorts(40000, 40000), std::vector<int>{}) << "a file's port is taken";
}

TEST_F(Markers, OwnMarkerFileGoesAtExitAndACrashedOnesIsNoLongerListed) {
  // The crash case leaves through _exit, which runs no exit handlers, so the file stays behind;
  // std::exit runs them and the file goes.
  for (bool crash : {false, true}) {
    pid_t child = fork();
    if (child == 0) {
      writeMarkerFile(50000, 1, ZString("child"));
      // The child reports through its exit code, as a failed expectation in it would not reach the
      // parent: 0 means the file existed, 3 that it did not.
      if (crash) _exit(access(markerFile(getpid()).c_str(), F_OK) == 0 ? 0 : 3);
      // Must be set before std::exit, because the leak check runs during the exit.
      forkedChildExits = true;
      std::exit(access(markerFile(getpid()).c_str(), F_OK) == 0 ? 0 : 3);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child wrote its file";
    // The file is left exactly in the crash case; the comparison covers both outcomes in one
    // expectation.
    EXPECT_EQ(access(markerFile(child).c_str(), F_OK) == 0, crash) << (crash ? "crash" : "exit");
    ZVector<int> pids;
    // Listing also cleans up: the crashed child's file is left out and deleted, so the access
    // check below fails in both cases.
    listMarkerFiles(&pids);
    EXPECT_EQ(pids.size, 0);
    EXPECT_NE(access(markerFile(child).c_str(), F_OK), 0);
  }
}

TEST_F(Markers, MarkerFilesReadInAnyLineOrderAndOnlyForLiveProcesses) {
  std::string markersDir = dir + "/Zorvane/Markers";
  makeDirectories(zs(markersDir));
  // The parent and pid 1 serve as live processes other than this one.
  int parent = getppid();
  int dead = deadPid();
  writeText(markersDir + "/" + std::to_string(parent) + ".txt", "name=crlf\r\ntype=2\r\nport=5\r\nport=6\r\n");
  writeText(markersDir + "/" + std::to_string(dead) + ".txt", "port=7\ntype=2\n");
  // Neither "junk.txt" nor "1.log" has the form of a pid followed by .txt, so neither may be
  // listed.
  writeText(markersDir + "/junk.txt", "port=8\ntype=2\n");
  writeText(markersDir + "/1.log", "port=9\ntype=2\n");
  // Pid 1 is alive, so the link is listed by its name; only reading it shows that its target is
  // not opened.
  symlink("/etc/hostname", (markersDir + "/1.txt").c_str());

  ZVector<int> pids;
  listMarkerFiles(&pids);
  // Directory order is arbitrary, so both lists are sorted before they are compared.
  pids.sort();
  std::vector<int> expected{1, parent};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(std::vector<int>(pids.data, pids.data + pids.size), expected);
  EXPECT_NE(access(markerFile(dead).c_str(), F_OK), 0) << "an ended process's file is removed";
  // Starting values that no file here contains, so a result of 0 or an empty name must have been
  // written by the call.
  i32 port = -1, type = -1;
  ZString name("x");
  readMarkerFile(parent, &port, &type, &name);
  EXPECT_EQ(port, 6) << "a later line overrides";
  EXPECT_EQ(type, 2);
  EXPECT_EQ(str(name), "crlf");
  readMarkerFile(1, &port, &type, &name);
  EXPECT_EQ(port, 0) << "a symbolic link is not followed";
  EXPECT_EQ(name.length, 0);
  // Null marks an output the caller does not want; the others are still filled.
  readMarkerFile(parent, nullptr, &type, nullptr);
  EXPECT_EQ(type, 2);
  EXPECT_THROW(listMarkerFiles(nullptr), ZORRuntimeException);
}

TEST_F(Markers, FreePortsLeaveOutAnnouncedAndBoundPorts) {
  // The port can be bound, so the announcement alone must keep it out of the result.
  int announcedPort = unusedPort();
  writeMarker(announcedPort, 1, ZString("ports"));
  EXPECT_EQ(freePorts(announcedPort, announcedPort), std::vector<int>{})
      << "announced, although nothing listens on it";

  // Stays open until the end of the test, so the checks below find this port bound.
  LoopbackListener listener;
  ASSERT_GT(listener.port, 0);
  EXPECT_EQ(freePorts(listener.port, listener.port), std::vector<int>{});
  AddressFamilies families = listInstalledAddressFamilies();
  ASSERT_TRUE(families.ipv4);
  std::string failures = str(describePortBindFailures(families, listener.port));
  // Only the start is compared, since a machine with IPv6 may append its own failures.
  EXPECT_EQ(failures.rfind("IPv4(lb) IPv4", 0), 0u) << failures;

  int spare = unusedPort();
  EXPECT_EQ(freePorts(spare, spare), std::vector<int>{spare});
  EXPECT_EQ(describePortBindFailures(families, spare).length, 0);
  EXPECT_EQ(describePortBindFailures(AddressFamilies{}, listener.port).length, 0) << "no family, no bind test";
  EXPECT_EQ(str(describePortBindFailures(AddressFamilies{true, false}, listener.port)), "IPv4(lb) IPv4")
      << "IPv4 only: no IPv6 bind is tried";

  // The switch turns off the marker lookup as well as the bind test, so even the announced port is
  // returned. TearDown restores it.
  ourOptions.skipAdvancedPortCheck = true;
  EXPECT_EQ(freePorts(listener.port, listener.port), std::vector<int>{listener.port});
  EXPECT_EQ(freePorts(announcedPort, announcedPort), std::vector<int>{announcedPort});
}

TEST_F(Markers, FreePortRangesHoldOnlyTcpPortsInAscendingOrder) {
  // Without bind tests the results depend only on the limits and not on what this machine has in
  // use.
  ourOptions.skipAdvancedPortCheck = true;
  struct Case {
    int from, to;
    std::vector<int> expected;
  } cases[] = {
      {10, 9, {}},
      {5000, 5003, {5000, 5001, 5002, 5003}},
      {-3, 2, {1, 2}},
      {65534, 2147483647, {65534, 65535}},
      {-2147483647 - 1, 0, {}},
      {70000, 70001, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(freePorts(c.from, c.to), c.expected) << c.from << ".." << c.to;
  ourOptions.skipAdvancedPortCheck = false;
  EXPECT_EQ(freePorts(10, 9), std::vector<int>{});
  // A bind to port 0 would succeed, as the kernel then picks a port, so 0 has to be reported as a
  // failure by other means.
  EXPECT_NE(describePortBindFailures(listInstalledAddressFamilies(), 0).length, 0) << "port 0 is no port";
  EXPECT_THROW(computeFreePorts(nullptr, 1, 2), ZORRuntimeException);
  ZVector<int> reused;
  // The old entry must be gone afterwards: the result replaces the vector's content and is not
  // appended to it.
  reused.add(99);
  ourOptions.skipAdvancedPortCheck = true;
  computeFreePorts(&reused, 7, 8);
  EXPECT_EQ(std::vector<int>(reused.data, reused.data + reused.size), (std::vector<int>{7, 8}));
}

}  // namespace
