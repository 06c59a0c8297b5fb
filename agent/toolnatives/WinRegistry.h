#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Registry reads and writes for the tools, over the store of
// RegistryStore.h, with the Win32 result codes and log lines of the
// registry functions they stand for. Reads may name the root by its code
// (1 HKEY_CLASSES_ROOT, 2 HKEY_CURRENT_USER, 3 HKEY_LOCAL_MACHINE); every
// other operation works below HKEY_LOCAL_MACHINE. A view of exactly 1 is the
// 64-bit registry; any other view the 32-bit one, in which
// HKEY_LOCAL_MACHINE\SOFTWARE\X is HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\X.
// Key and value names end at their first NUL; values keep every unit.

// A new malloc buffer with the value's bytes and a 16-bit zero after them
// (the caller frees it), and in *bytes their count; null on any failure.
char16_t* readRegistryString(i32 root, const char16_t* subkey, const char16_t* name, i32 view, i32* bytes);
// The value's first four bytes; 0 on failure.
i32 readRegistryInt(const char16_t* subkey, const char16_t* name, i32 view);
// The key and the keys on its way: 0 when created or already there, else the
// error code (5 when the store cannot be written, 1015 when it is damaged).
i32 createRegistryKey(const char16_t* subkey, i32 view);
// A string value of count units (a terminating zero is stored after them).
// The key must exist.
void writeRegistryString(const char16_t* subkey, const char16_t* name, const char16_t* value, i32 count, i32 view);
void writeRegistryInt(const char16_t* subkey, const char16_t* name, i32 value, i32 view);
// Silent on every failure.
void deleteRegistryValue(const char16_t* subkey, const char16_t* name, i32 view);

// The plain exports, for callers outside a JVM: NUL-terminated UTF-16 texts
// (null stands for the empty text). getWinRegStringValue's buffer is the
// caller's, to be released with free().
extern "C" {
__attribute__((visibility("default"))) char16_t* getWinRegStringValue(i32 root, const char16_t* subkey,
                                                                      const char16_t* name, i32 view);
__attribute__((visibility("default"))) i32 getWinRegIntValue(const char16_t* subkey, const char16_t* name, i32 view);
__attribute__((visibility("default"))) i32 createWinRegKey(const char16_t* subkey, i32 view);
__attribute__((visibility("default"))) void setWinRegStringValue(const char16_t* subkey, const char16_t* name,
                                                                 const char16_t* value, i32 view);
__attribute__((visibility("default"))) void setWinRegIntValue(const char16_t* subkey, const char16_t* name, i32 value,
                                                              i32 view);
}
