#pragma once

#include <mutex>
#include <string>

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The registry of this platform: one file per root key ("hive") in
// <ZORVANE_HOME, else the home directory>/.zor/registry/, named after the
// root ("HKEY_LOCAL_MACHINE", ...). A hive holds keys (paths of names joined
// by '\') and their values (a name, a type and raw bytes). Names are data:
// they never become file paths; they are matched without regard to letter
// case and keep the case they were created with. There are no system values.
//
// A change reads the hive, changes it and replaces the file by a new one
// (written beside it and renamed over it) while holding an exclusive flock
// on "<hive>.lock", so that processes writing at the same time lose none of
// each other's changes; readers take no lock and see the old or the new file.
// A file that does not parse is damaged: reads fail and writes are refused
// (the file stays as it is, for the user to look at).
//
// The file is text: a header line, then "key =<path>" lines, each followed
// by its "value =<name> <type> <data>" lines, and an "end" line. Names, and
// the data of texts, are written "=" + their 16-bit units, every unit outside
// '!'..'~' and '%' as "%XXXX"; other data is "#" + its bytes in hexadecimal.

// Win32 result codes that the registry functions report.
inline constexpr i32 kRegistryOk = 0;
inline constexpr i32 kRegistryNotFound = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr i32 kRegistryAccessDenied = 5;   // ERROR_ACCESS_DENIED: the store is not writable
inline constexpr i32 kRegistryMoreData = 234;     // ERROR_MORE_DATA: the value does not fit
inline constexpr i32 kRegistryCorrupt = 1015;     // ERROR_REGISTRY_CORRUPT: the store is damaged

inline constexpr u32 kRegistryString = 1;  // REG_SZ
inline constexpr u32 kRegistryDword = 4;   // REG_DWORD

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine };

struct RegistryValue {
  ZWString name;
  u32 type = 0;
  ZVector<u8> data;
};

struct RegistryKey {
  ZWString path;  // "" is the root itself
  ZVector<RegistryValue*> values;
  ~RegistryKey();
  // The value of that name (letter case aside), or null.
  RegistryValue* find(const ZWString& name) const;
  // The value of that name, added empty when it is missing.
  RegistryValue* findOrAdd(const ZWString& name);
  bool remove(const ZWString& name);

 private:
  i32 indexOf(const ZWString& name) const;
};

// The keys of one hive in memory.
class RegistryHive {
 public:
  RegistryHive();
  ~RegistryHive();
  RegistryHive(const RegistryHive&) = delete;
  RegistryHive& operator=(const RegistryHive&) = delete;

  // The key of a path (letter case aside; empty pieces between '\' are
  // ignored); the root always exists. Null when it is missing.
  RegistryKey* find(const ZWString& path);
  // The key with every missing key on its way created.
  RegistryKey* create(const ZWString& path);

  // Reads the hive's text; false when it is damaged (then *line tells where).
  bool parse(const std::string& bytes, i32* line);
  void format(std::string& bytes) const;

 private:
  RegistryKey* findNormalized(const ZWString& path) const;
  ZVector<RegistryKey*> keys;  // the root first
};

// A hive file, for one operation: from construction to destruction it holds
// the process's lock of that hive; lockForChange adds the lock between
// processes. The hive read last is kept, with the bytes it was read from, so
// that an unchanged file is not parsed again.
class RegistryFile {
 public:
  explicit RegistryFile(RegistryRoot root);
  ~RegistryFile();
  RegistryFile(const RegistryFile&) = delete;
  RegistryFile& operator=(const RegistryFile&) = delete;

  // Reads the file (a missing file is an empty hive): kRegistryOk,
  // kRegistryCorrupt (logged) or kRegistryAccessDenied (unreadable).
  i32 load();
  // The hive of the last successful load; the caller changes it in place and
  // then saves it.
  RegistryHive& hive();
  // Takes the hive's lock for a change: kRegistryOk, or kRegistryAccessDenied
  // when the store cannot be written.
  i32 lockForChange();
  // Replaces the file with the hive; the lock must be held. kRegistryOk or
  // kRegistryAccessDenied.
  i32 save();
  // After lockForChange: the hive was not changed (nothing to save).
  void leaveUnchanged();

  const ZString& path() const { return filePath; }

 private:
  struct Cache;
  static Cache& cacheOf(RegistryRoot root);

  ZString directory;
  ZString filePath;
  Cache& cache;
  std::unique_lock<std::mutex> cacheGuard;
  i32 lockFd = -1;
  bool changing = false;
};

// "<home>/.zor/registry": where the hive files live.
ZString registryDirectory();

// Letter case aside, the two texts are equal.
bool equalsIgnoringCase(const ZWString& a, const ZWString& b);
