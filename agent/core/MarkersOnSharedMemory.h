#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// Agent markers: every profiled JVM announces its process id, the port its
// agent listens on, its kind and its session name in a slot of a shared
// memory area that every process of the machine can read and write. Two
// areas exist: area 0, machine-wide ("Global\ZORVANE SHARE5 G", readable and
// writable by every user), and area 1, per user ("Local\ZORVANE SHARE5 L",
// owner only). When the global area cannot be opened, the marker also goes
// into a small text file "<pid>.txt" in the machine-wide markers directory.
// The slot layout, the area names and sizes, the slot search and the file
// format are shared with the profiler's tools and every other agent.
//
// The areas are POSIX shared memory objects. Slots are never touched
// through a mapping: under the area's inter-process mutex the slots are read
// into a private copy with one pread, and a changed slot goes back with one
// pwrite. An area that another process truncated, or that is shorter than
// it should be, thus only has fewer slots; it can never fault the process.

inline constexpr i32 kMarkerSlotCount = 17929;
inline constexpr i32 kMarkerNameSize = 48;  // 47 bytes of text and the NUL
inline constexpr i32 kMarkerAreaCount = 2;

// One slot (60 bytes, little-endian): pid 0 marks a free slot.
struct MarkerSlot {
  i32 port;                    // the port the agent listens on; 0 none
  i32 type;                    // the agent's kind, a bit set
  char name[kMarkerNameSize];  // the session name, NUL-terminated
  i32 pid;                     // the owning process
};
static_assert(sizeof(MarkerSlot) == 60, "the slot layout is shared with other processes");

inline constexpr i32 kMarkerAreaSize = kMarkerSlotCount * static_cast<i32>(sizeof(MarkerSlot));  // 1,075,740

// The body of the Callback native createMarker: announces this process with
// the port, the type and the session name in both areas (a session name of
// 47 bytes or more is cut to its first 44 bytes and "..."), and in the marker
// file when the global area is unavailable.
void writeMarker(i32 port, i32 type, const ZString& sessionName);

// Opens both areas and their mutexes where not yet open; a failed open is
// tried again at the next call.
void openMarkerAreas();

// Creates or opens one shared area by its mapping name ("Global\..." or
// "Local\..."): the descriptor of the shared memory object (kept until the
// process ends), or -1. A new area is sized and all zero. Logs "shmem: <name>:
// OK, isFirst=<0|1>" on success and, once per name and kind, "shmem: <name>:
// NULL (<kind>)" on failure: kind 0 the name has no shared-object form, 1 the
// object can be neither created nor opened (or belongs to someone else where
// it must be ours), 2 it cannot be sized or inspected.
i32 openSharedArea(const char* name, i32 size);

// Frees the slots of processes that no longer exist (in every open area).
void removeStaleMarkers();

// The slot of pid in the private copy of an open area; with create, a free
// slot is taken for it when it has none. Null when there is none (a full
// area logs a warning). The caller holds the area (MarkerAreaLock) and
// stores a changed slot with storeMarkerSlot.
MarkerSlot* findMarkerByPid(i32 area, i32 pid, bool create);

// Holds an open area's mutex for its lifetime and refreshes the private copy
// of the slots when taken.
class MarkerAreaLock {
 public:
  explicit MarkerAreaLock(i32 area);
  ~MarkerAreaLock();
  MarkerAreaLock(const MarkerAreaLock&) = delete;
  MarkerAreaLock& operator=(const MarkerAreaLock&) = delete;

  // The slots read when the lock was taken (fewer than kMarkerSlotCount when
  // the shared object is short).
  MarkerSlot* slots() const;
  i32 count() const;

 private:
  i32 area;
};

// Writes one slot of the private copy back to the shared area.
void storeMarkerSlot(i32 area, const MarkerSlot* slot);

// True when area is open.
bool isMarkerAreaOpen(i32 area);

// Appends (pid, port, type) of every live marker whose type has a bit of
// typeMask, each process once: the slots of area 0, then area 1, then the
// marker files (those with a port). Always true.
bool collectMarkers(u32 typeMask, ZVector<int>& out);

// The session name of pid's marker (slot first, then file); empty when none.
ZString sessionNameOfPid(i32 pid);

// The machine-wide markers directory: $ProgramData/Zorvane/Markers, or
// /tmp/Zorvane/Markers where ProgramData is not set (computed once).
ZString markersDirectory();
// markersDirectory() + "/<pid>.txt"; empty when there is no directory.
ZString markerFilePath(i32 pid);
// Appends the pids of the marker files of running processes. A file whose
// process has ended is left out (and removed where we may): on this platform
// a file does not vanish by itself with a process that crashed.
void listMarkerFiles(ZVector<int>* pids);
// Reads pid's marker file; every output given is first set to 0 or "".
void readMarkerFile(i32 pid, i32* port, i32* type, ZString* name);
// The marker file of this process (writeMarker without a global area):
// replaced when it exists, removed when the process exits.
void writeMarkerFile(i32 port, i32 type, const ZString& name);

// Ports: the free ports of from..to in ascending order: not announced in any
// live marker and bindable for every address family of the machine. With
// the option skip_advanced_port_check the whole range, unchecked. Only TCP
// ports (1 to 65535) are ever in the result.
void computeFreePorts(ZVector<int>* out, i32 from, i32 to);

struct AddressFamilies {
  bool ipv4 = false;
  bool ipv6 = false;
};
// The families whose TCP sockets this machine can create.
AddressFamilies listInstalledAddressFamilies();
// The test binds that failed ("IPv4(lb) IPv4 IPv6(dual) IPv6"), empty when
// the port is free.
ZString describePortBindFailures(const AddressFamilies& families, i32 port);
// A test bind: 127.0.0.1 (loopback) or any address; no socket option set.
bool tryBindIPv4(u16 port, bool loopback);
// A test bind to the unspecified address; dual stack clears IPV6_V6ONLY.
bool tryBindIPv6(u16 port, bool dualStack);

// For the tests: other names for an area (closing what is open for it), and
// a markers directory computed anew at the next call.
void setMarkerAreaNames(i32 area, const char* mappingName, const char* mutexName);
void resetMarkersDirectory();
