/*
 * Describes the running system, the host and this library's own location. The version record is
 * filled once from uname during static initialization, and the name and version getters format it
 * on request. The formatting functions take the record as a parameter, so they also work for
 * systems other than the running one.
 */
#include "foundation/WinSystem.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
OsVersionInfo readOsVersion() {
  // These values remain when uname fails: the version then reads "0.0.0", with workstation true
  // and amd64 false.
  OsVersionInfo info = {0, 0, 0, 0, true, false};
  struct utsname names;
  if (uname(&names) == 0) {
    unsigned int major = 0, minor = 0, build = 0;
    // Scanning stops at the first text that does not fit, so "5.15.0-91-generic" gives 5, 15 and
    // 0. Numbers that are not reached keep their 0.
    sscanf(names.release, "%u.%u.%u", &major, &minor, &build);
    info.major = major;
    info.minor = minor;
    info.build = build;
    info.amd64 = strcmp(names.machine, "x86_64") == 0;
  }
  return info;
}

ZString kernelName() {
  struct utsname names;
  return uname(&names) == 0 ? ZString(names.sysname) : ZString();
}
}  // namespace

// Static initializers of other source files may run before this one and would then see a record of
// zeros.
OsVersionInfo ourOsVersion = readOsVersion();

ZString osVersionOf(const OsVersionInfo& info) {
  ZString text;
  text.append(static_cast<long long>(info.major));
  text.append('.');
  text.append(static_cast<long long>(info.minor));
  text.append('.');
  text.append(static_cast<long long>(info.build));
  return text;
}

ZString osNameOf(const OsVersionInfo& info) {
  const char* name = nullptr;
  // The table applies only to platform 2. A record with platform 0 and version 5.15.0 falls
  // through to "Windows (5.15.0)".
  if (info.platformId == 2) {
    bool ws = info.workstation;
    if (info.major == 5 && info.minor == 0) {
      name = "Windows 2000";
    } else if (info.major == 5 && info.minor == 1) {
      name = "Windows XP";
    } else if (info.major == 5 && info.minor == 2) {
      // Version 5.2 is shared by two systems, so it takes both the workstation and the processor
      // flag to tell them apart.
      name = ws && info.amd64 ? "Windows XP (64-bit)" : "Windows Server 2003";
    } else if (info.major == 6 && info.minor == 0) {
      name = ws ? "Windows Vista" : "Windows Server 2008";
    } else if (info.major == 6 && info.minor == 1) {
      name = ws ? "Windows 7" : "Windows Server 2008 R2";
    } else if (info.major == 6 && info.minor == 2) {
      name = ws ? "Windows 8" : "Windows Server 2012";
    } else if (info.major == 6 && info.minor == 3) {
      name = ws ? "Windows 8.1" : "Windows Server 2012 R2";
    } else if (info.major == 10 && info.minor == 0) {
      // Servers with version 10.0 are told apart by build: 14393 is below the bound and gives
      // 2016, 17763 gives 2019.
      name = ws ? "Windows 10" : info.build < 17763 ? "Windows Server 2016" : "Windows Server 2019";
    }
  }
  if (name != nullptr) {
    return ZString(name);
  }
  ZString text("Windows (");
  text.append(osVersionOf(info));
  text.append(')');
  return text;
}

const char* getPlatformName() {
  return "win64";
}

bool is64BitMachine() {
  return true;
}

ZString getComputerName() {
  char name[1024];
  if (gethostname(name, sizeof name) != 0) {
    return ZString();
  }
  // A name cut to the buffer size may come back without a terminator.
  name[sizeof name - 1] = 0;
  return ZString(name);
}

ZString getHostName() {
  // Kept for the life of the process; never destroyed.
  static const ZString* hostName = new ZString(getComputerName());
  return *hostName;
}

ZString getOsName() {
  // uname leaves platformId at 0, so the kernel's name is the usual answer here and the table text
  // only a last resort.
  if (ourOsVersion.platformId == 2) {
    return osNameOf(ourOsVersion);
  }
  ZString name = kernelName();
  return name.length > 0 ? name : osNameOf(ourOsVersion);
}

ZString getOsVersion() {
  return osVersionOf(ourOsVersion);
}

ZString getAgentLibraryPath() {
  Dl_info info;
  // The function's own address lies inside this library, so dladdr reports the file this code was
  // loaded from.
  if (dladdr(reinterpret_cast<void*>(&getAgentLibraryPath), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == 0) {
    return ZString();
  }
  char resolved[PATH_MAX];
  // realpath makes the path absolute and resolves symbolic links; if it fails, the loader's own
  // spelling is returned.
  if (realpath(info.dli_fname, resolved) == nullptr) {
    return ZString(info.dli_fname);
  }
  return ZString(resolved);
}

extern "C" i32 isAdministrator() {
  // The answer is fixed at the first call, so a later change of the effective user does not show.
  static const i32 answer = geteuid() == 0 ? 1 : 0;
  return answer;
}
