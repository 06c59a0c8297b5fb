/*
 * Finds, claims, frees and rewrites per-process records in two shared memory objects, with the
 * marker files as a further source. Control runs in a fixed order: openMarkerAreas sets up the
 * mutex, descriptor and private slot copy of an area, a MarkerAreaLock then reloads that copy, and
 * slots are searched and edited in it. An edit reaches other processes only through
 * storeMarkerSlot, which must run before the lock goes. writeMarker, collectMarkers and
 * sessionNameOfPid work through the areas one after the other, skip an area that is not open and
 * never hold both locks at once.
 */
#include "core/MarkersOnSharedMemory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/InterProcessMutex.h"
#include "foundation/WinProcess.h"
#include "foundation/ZSet.h"
#include "foundation/ZVectorSafe.h"

namespace {

constexpr const char* kUnit = "MarkersOnSharedMemory";
constexpr i32 kLineAreaNegative = 556;
constexpr i32 kLineAreaTooLarge = 557;
constexpr i32 kLineAreaNotOpen = 560;

constexpr const char* kGlobalPrefix = "Global\\";
constexpr const char* kLocalPrefix = "Local\\";
constexpr i32 kNameTextLimit = kMarkerNameSize - 1;  // 47
// 44 bytes plus the three dots make 47, which leaves the last byte of the 48-byte field for the
// NUL.
constexpr i32 kShortenedLength = 44;

// One area as this process holds it. Never destroyed: agents and tools read
// the markers until the process ends.
struct AreaState {
  ZString mappingName;
  ZString mutexName;
  i32 fd = -1;
  MarkerSlot* image = nullptr;  // kMarkerSlotCount slots, the private copy
  i32 imageCount = 0;           // complete slots read at the last lock
  // Made by the first openMarkerAreas and kept when the open fails, so a retry reuses it; only
  // setMarkerAreaNames deletes it.
  InterProcessMutex* mutex = nullptr;
  // Read without stateLock, hence atomic. It is set after fd and image, so whoever sees true also
  // sees those two in place.
  std::atomic<bool> open{false};
};

AreaState* areaStates() {
  static AreaState* states = [] {
    AreaState* s = new AreaState[kMarkerAreaCount];
    s[0].mappingName = "Global\\ZORVANE SHARE5 G";
    s[0].mutexName = "Global\\ZORVANE MUTEX5 G";
    s[1].mappingName = "Local\\ZORVANE SHARE5 L";
    s[1].mutexName = "Local\\ZORVANE MUTEX5 L";
    return s;
  }();
  return states;
}

// Guards the opening and closing of the areas inside the process.
pthread_mutex_t stateLock = PTHREAD_MUTEX_INITIALIZER;

struct StateLockGuard {
  StateLockGuard() { pthread_mutex_lock(&stateLock); }
  ~StateLockGuard() { pthread_mutex_unlock(&stateLock); }
};

// The names whose open failure of kind 0, 1 and 2 was already logged.
ZVector<ZString>* loggedFailures() {
  static ZVector<ZString>* sets = new ZVector<ZString>[3];
  return sets;
}

// Separate from stateLock because openMarkerAreas reaches failOpen with stateLock held, and
// locking that non-recursive mutex again would deadlock.
pthread_mutex_t failureLogLock = PTHREAD_MUTEX_INITIALIZER;

// Returns -1 in every case, so openSharedArea can log and fail in one statement. The name is
// remembered under the lock, but the message is logged after the unlock.
i32 failOpen(const char* name, i32 kind) {
  bool first = false;
  pthread_mutex_lock(&failureLogLock);
  ZVector<ZString>& seen = loggedFailures()[kind];
  ZString key(name);
  if (seen.indexOf(key) < 0) {
    seen.add(key);
    first = true;
  }
  pthread_mutex_unlock(&failureLogLock);
  if (first) {
    ZString message("shmem: ");
    message.append(name);
    message.append(": NULL (");
    message.append(kind);
    message.append(")");
    logMessage(message);
  }
  return -1;
}

bool startsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The shared memory object of a mapping name: "Global\X" is "/X" for the
// whole machine, "Local\X" (or a bare "X") is "/X-<uid>" for the user. Empty
// for a name with no such form.
ZString sharedObjectName(const char* name) {
  // With effective uid 1000, "Global\ZORVANE SHARE5 G" becomes "/ZORVANE SHARE5 G" and
  // "Local\ZORVANE SHARE5 L" becomes "/ZORVANE SHARE5 L-1000".
  bool global = startsWith(name, kGlobalPrefix);
  const char* rest = name;
  if (global) {
    rest += strlen(kGlobalPrefix);
  } else if (startsWith(name, kLocalPrefix)) {
    rest += strlen(kLocalPrefix);
  }
  // A portable shared memory name is one leading slash followed by at least one character and no
  // further slash.
  if (rest[0] == 0 || strchr(rest, '/') != nullptr) return ZString();
  ZString object("/");
  object.append(rest);
  if (!global) {
    object.append('-');
    object.append(static_cast<long long>(geteuid()));
  }
  return object;
}

// Brings the area back to its unopened state, so that the next openMarkerAreas opens it again.
// Slot pointers handed out earlier dangle afterwards, so no MarkerAreaLock may be alive for the
// area. The mutex is left to the caller.
void closeArea(AreaState& s) {
  s.open.store(false);
  if (s.fd >= 0) close(s.fd);
  s.fd = -1;
  delete[] s.image;
  s.image = nullptr;
  s.imageCount = 0;
}

// The range tests come first because the last one indexes the state array.
void checkArea(i32 area) {
  if (area < 0) assertionFailed("assertion failed", kUnit, kLineAreaNegative);
  if (area >= kMarkerAreaCount) assertionFailed("assertion failed", kUnit, kLineAreaTooLarge);
  if (!areaStates()[area].open.load()) assertionFailed("assertion failed", kUnit, kLineAreaNotOpen);
}

// Reads the area's slots into its private copy; the caller holds the mutex.
void loadImage(AreaState& s) {
  char* bytes = reinterpret_cast<char*>(s.image);
  i64 done = 0;
  // pread may deliver less than asked, so reading goes on from the bytes already done. End of file
  // or an error other than EINTR ends the loop, and what was read until then counts.
  while (done < kMarkerAreaSize) {
    ssize_t n = pread(s.fd, bytes + done, static_cast<size_t>(kMarkerAreaSize - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  // The division drops a slot that was read only in part: 150 bytes give 2 slots of 60, and the 30
  // bytes left over are cleared with the rest.
  s.imageCount = static_cast<i32>(done / static_cast<i64>(sizeof(MarkerSlot)));
  // Slots past the end of a short object read as free.
  std::memset(s.image + s.imageCount, 0, sizeof(MarkerSlot) * static_cast<size_t>(kMarkerSlotCount - s.imageCount));
}

// The length is bounded because another process may have filled the field without a NUL.
ZString slotName(const MarkerSlot& slot) {
  return ZString(slot.name, static_cast<i32>(strnlen(slot.name, kMarkerNameSize)));
}

// Changes the private copy only. Just the first name byte is cleared, so old text can remain
// behind it until writeMarker zeroes the field.
void freeSlot(MarkerSlot& slot) {
  slot.port = 0;
  slot.type = 0;
  slot.name[0] = 0;
  slot.pid = 0;
}

}  // namespace

i32 openSharedArea(const char* name, i32 size) {
  if (name == nullptr) return -1;
  ZString object = sharedObjectName(name);
  if (object.length == 0) return failOpen(name, 0);
  bool global = startsWith(name, kGlobalPrefix);
  mode_t mode = global ? 0666 : 0600;
  bool isFirst = true;
  // O_EXCL lets exactly one process be the creator, and only the creator sets mode and size.
  // Everybody else takes the second shm_open and accepts the object with the length it has.
  i32 fd = shm_open(object.text, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd < 0 && errno == EEXIST) {
    isFirst = false;
    fd = shm_open(object.text, O_RDWR, 0);
  }
  if (fd < 0) return failOpen(name, 1);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return failOpen(name, 2);
  }
  // The per-user area must be ours alone: one that another user planted
  // under our name is not used.
  bool acceptable = S_ISREG(st.st_mode) && (global || (st.st_uid == geteuid() && (st.st_mode & 077) == 0));
  if (!acceptable) {
    close(fd);
    return failOpen(name, 1);
  }
  if (isFirst) {
    // Every user of the machine must be able to write the global area,
    // whatever the creator's umask; a new object reads as all zero.
    fchmod(fd, mode);
    if (ftruncate(fd, size) != 0) {
      close(fd);
      // Without the unlink an empty object would stay behind, and later callers would open it as
      // an existing area without slots.
      shm_unlink(object.text);
      return failOpen(name, 2);
    }
  }
  ZString message("shmem: ");
  message.append(name);
  message.append(": OK, isFirst=");
  message.append(isFirst ? 1 : 0);
  logMessage(message);
  return fd;
}

// Locks are taken in the order stateLock, area mutex, failureLogLock. Do not call this while
// holding a MarkerAreaLock, which would reverse the first two.
void openMarkerAreas() {
  StateLockGuard stateGuard;
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    AreaState& s = areaStates()[area];
    if (s.mutex == nullptr) s.mutex = new InterProcessMutex(s.mutexName.text);
    if (s.open.load()) continue;
    // Created and sized under the mutex, so that no other process reads a
    // new object before it has its size.
    InterProcessMutexGuard guard(s.mutex);
    i32 fd = openSharedArea(s.mappingName.text, kMarkerAreaSize);
    // The area stays closed, and the loop still tries the other one.
    if (fd < 0) continue;
    MarkerSlot* image = new (std::nothrow) MarkerSlot[kMarkerSlotCount];
    if (image == nullptr) {
      close(fd);
      failOpen(s.mappingName.text, 2);
      continue;
    }
    s.fd = fd;
    s.image = image;
    s.imageCount = 0;
    s.open.store(true);
  }
}

bool isMarkerAreaOpen(i32 area) {
  return area >= 0 && area < kMarkerAreaCount && areaStates()[area].open.load();
}

// Locking before loading makes the copy include what other processes stored last. There is one
// copy per area and the next lock reads into the same memory, so slot pointers are good only while
// this lock lives.
MarkerAreaLock::MarkerAreaLock(i32 area) : area(area) {
  checkArea(area);
  AreaState& s = areaStates()[area];
  s.mutex->lock();
  loadImage(s);
}

MarkerAreaLock::~MarkerAreaLock() { areaStates()[area].mutex->unlock(); }

MarkerSlot* MarkerAreaLock::slots() const { return areaStates()[area].image; }

i32 MarkerAreaLock::count() const { return areaStates()[area].imageCount; }

// The slot must point into the area's private copy, since its position there gives the file
// offset: slot 2 goes to byte 120.
void storeMarkerSlot(i32 area, const MarkerSlot* slot) {
  checkArea(area);
  AreaState& s = areaStates()[area];
  if (slot == nullptr) return;
  i64 index = slot - s.image;
  // Bounding by the slots actually read keeps a write from growing a short object.
  if (index < 0 || index >= s.imageCount) return;
  off_t offset = static_cast<off_t>(index * static_cast<i64>(sizeof(MarkerSlot)));
  ssize_t n;
  do {
    n = pwrite(s.fd, slot, sizeof(MarkerSlot), offset);
  } while (n < 0 && errno == EINTR);
}

void removeStaleMarkers() {
  ZVectorSafe<i32> ids;
  listProcessIds(ids);
  // No process list at all: nobody is declared dead.
  if (ids.size == 0) return;
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    if (!isMarkerAreaOpen(area)) continue;
    MarkerAreaLock lock(area);
    MarkerSlot* slots = lock.slots();
    for (i32 i = 0; i < lock.count(); i++) {
      MarkerSlot& slot = slots[i];
      // The binary search needs the process ids in ascending order.
      if (slot.pid == 0 || std::binary_search(ids.data, ids.data + ids.size, slot.pid)) continue;
      freeSlot(slot);
      storeMarkerSlot(area, &slot);
    }
  }
}

// The whole copy is searched before a slot is claimed, because a process's slot may lie anywhere.
// Pid 0 would match a free slot, so pass a real process id.
MarkerSlot* findMarkerByPid(i32 area, i32 pid, bool create) {
  checkArea(area);
  AreaState& s = areaStates()[area];
  for (i32 i = 0; i < s.imageCount; i++) {
    if (s.image[i].pid == pid) return &s.image[i];
  }
  if (!create) return nullptr;
  // Masking the sign bit keeps the start index non-negative. Pid 20000 starts at 20000 - 17929 =
  // 2071, tries the slots upwards and wraps from 17928 to 0.
  i32 start = (pid & 0x7FFFFFFF) % kMarkerSlotCount;
  for (i32 i = 0; i < kMarkerSlotCount; i++) {
    i32 index = (i + start) % kMarkerSlotCount;
    if (index >= s.imageCount || s.image[index].pid != 0) continue;
    MarkerSlot& slot = s.image[index];
    freeSlot(slot);
    // Claimed in the private copy only; other processes see the slot as free until it is stored.
    slot.pid = pid;
    return &slot;
  }
  ZString message("warning: findMarkerByPid: no free slots in ");
  message.append(area);
  logMessage(message);
  return nullptr;
}

void writeMarker(i32 port, i32 type, const ZString& sessionName) {
  openMarkerAreas();
  removeStaleMarkers();
  ZString name = sessionName;
  // A name of exactly 47 bytes is shortened too, although it would fit; 46 bytes is the longest
  // that stays whole.
  if (name.length >= kNameTextLimit) {
    name = ZString(sessionName.text, kShortenedLength);
    name.append("...");
  }
  i32 pid = getProcessId();
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    if (!isMarkerAreaOpen(area)) continue;
    MarkerAreaLock lock(area);
    MarkerSlot* slot = findMarkerByPid(area, pid, true);
    if (slot == nullptr) continue;
    slot->port = port;
    // Zeroing the whole field removes the tail of a longer earlier name and supplies the NUL, as
    // at most 47 bytes are copied.
    std::memset(slot->name, 0, sizeof(slot->name));
    std::memcpy(slot->name, name.text, static_cast<size_t>(std::min(name.length, kNameTextLimit)));
    slot->type = type;
    storeMarkerSlot(area, slot);
  }
  // Only area 0 counts here: area 1 is private to the user, so a marker there does not reach the
  // other users.
  if (isMarkerAreaOpen(0)) return;
  writeMarkerFile(port, type, name);
}

bool collectMarkers(u32 typeMask, ZVector<int>& out) {
  openMarkerAreas();
  removeStaleMarkers();
  ZSet<i32> seen(64);
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    if (!isMarkerAreaOpen(area)) continue;
    MarkerAreaLock lock(area);
    MarkerSlot* slots = lock.slots();
    for (i32 i = 0; i < lock.count(); i++) {
      const MarkerSlot& slot = slots[i];
      // The type test comes before the pid is marked as seen, so a process whose slot in area 0
      // does not match can still be reported from area 1 or from its file.
      if (slot.pid == 0 || (static_cast<u32>(slot.type) & typeMask) == 0 || seen.contains(slot.pid)) continue;
      seen.add(slot.pid);
      out.add(slot.pid);
      out.add(slot.port);
      out.add(slot.type);
    }
  }
  ZVector<int> pids;
  listMarkerFiles(&pids);
  for (i32 i = 0; i < pids.size; i++) {
    i32 pid = pids.get(i);
    if (seen.contains(pid)) continue;
    i32 port = 0;
    i32 type = 0;
    // A missing or refused file leaves both values 0, and the next test then drops it. Unlike a
    // file, a slot with port 0 is reported.
    readMarkerFile(pid, &port, &type, nullptr);
    if ((static_cast<u32>(type) & typeMask) == 0 || port == 0) continue;
    seen.add(pid);
    out.add(pid);
    out.add(port);
    out.add(type);
  }
  return true;
}

ZString sessionNameOfPid(i32 pid) {
  openMarkerAreas();
  for (i32 area = 0; area < kMarkerAreaCount; area++) {
    if (!isMarkerAreaOpen(area)) continue;
    MarkerAreaLock lock(area);
    MarkerSlot* slots = lock.slots();
    for (i32 i = 0; i < lock.count(); i++) {
      // The first slot with this pid decides, even if its name is empty; area 1 and the marker
      // file are then not consulted.
      if (slots[i].pid == pid) return slotName(slots[i]);
    }
  }
  ZString name;
  readMarkerFile(pid, nullptr, nullptr, &name);
  return name;
}

void setMarkerAreaNames(i32 area, const char* mappingName, const char* mutexName) {
  if (area < 0 || area >= kMarkerAreaCount) return;
  StateLockGuard stateGuard;
  AreaState& s = areaStates()[area];
  // The descriptor and the mutex belong to the old names, so both go before the names change; the
  // next openMarkerAreas builds them from the new ones. The old shared object itself is not
  // removed.
  closeArea(s);
  delete s.mutex;
  s.mutex = nullptr;
  s.mappingName = mappingName;
  s.mutexName = mutexName;
}
