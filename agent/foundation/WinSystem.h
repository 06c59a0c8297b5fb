#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Identity of the machine and of this library.

// The operating system, recorded once when the library loads.
struct OsVersionInfo {
  u32 platformId;    // 2 for the Windows NT family; 0 on this platform
  u32 major;
  u32 minor;
  u32 build;
  bool workstation;  // not a server edition
  bool amd64;        // x86-64 processor architecture
};

extern OsVersionInfo ourOsVersion;

// The name of a Windows version by the version table ("Windows 10",
// "Windows Server 2019", ...; "Windows (<version>)" when it is not listed).
ZString osNameOf(const OsVersionInfo& info);
// major.minor.build in decimal.
ZString osVersionOf(const OsVersionInfo& info);

// "win64": the platform name that texts and natives report.
const char* getPlatformName();
bool is64BitMachine();
// The machine's host name, read once; empty when unavailable.
ZString getHostName();
ZString getComputerName();
// The running system: the table name for Windows, else the kernel's name
// ("Linux").
ZString getOsName();
ZString getOsVersion();
// The full path of this library (the executable when linked statically);
// empty on failure.
ZString getAgentLibraryPath();

// Exported: 1 when the process runs with administrator rights (effective
// user root), else 0; computed once.
extern "C" __attribute__((visibility("default"))) i32 isAdministrator();
