/*
 * Carries out registry reads and writes on a hive file and answers with Win32-style result codes.
 * Each operation builds an OpenKey, loads its file, maps the path into the wanted view and then
 * works on the key with that path. Changes ask for the change lock before the load and save only
 * when something was altered; creating a key that already exists ends in leaveUnchanged instead.
 * Both typed writes go through setValue. The extern "C" functions at the end wrap the same
 * operations and turn an exception into an ordinary failure result.
 */
#include "toolnatives/WinRegistry.h"

#include <cstdlib>
#include <cstring>

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "toolnatives/RegistryStore.h"

namespace {

// Twice the largest value accepted, so the zero bytes put after the data fit: 32768 bytes of data
// need only two more.
constexpr i32 kQueryBufferBytes = 65536;
constexpr i32 kQueryLimitBytes = 32768;
constexpr i32 kView64 = 1;

const char16_t kEmpty[] = u"";

const char16_t* orEmpty(const char16_t* text) { return text == nullptr ? kEmpty : text; }

ZWString wide(const char16_t* text) { return ZWString(orEmpty(text)); }

ZString utf8(const char16_t* text) { return toUtf8(wide(text)); }

// On false, root is left unassigned and must not be read.
bool rootOfCode(i32 code, RegistryRoot& root) {
  switch (code) {
    case 1:
      root = RegistryRoot::ClassesRoot;
      return true;
    case 2:
      root = RegistryRoot::CurrentUser;
      return true;
    case 3:
      root = RegistryRoot::LocalMachine;
      return true;
    default:
      return false;
  }
}

// The first piece of a path and the rest after its '\'.
void splitFirst(const ZWString& path, ZWString& first, ZWString& rest) {
  // Leading separators are skipped, so "\SOFTWARE\X" gives first "SOFTWARE" and rest "X". A path
  // with no further separator gives an empty rest.
  i32 start = 0;
  while (start < path.length && path.text[start] == u'\\') start++;
  i32 end = start;
  while (end < path.length && path.text[end] != u'\\') end++;
  first = ZWString(path.text + start, end - start);
  rest = end < path.length ? ZWString(path.text + end + 1, path.length - end - 1) : ZWString();
}

// The key that the path names in the view: the 32-bit view of
// HKEY_LOCAL_MACHINE\SOFTWARE lives in SOFTWARE\WOW6432Node.
ZWString pathInView(RegistryRoot root, const char16_t* subkey, i32 view) {
  // With any view but 1, "Software\X" becomes "Software\WOW6432Node\X", keeping the caller's
  // spelling of the first piece, and "SOFTWARE" alone becomes "SOFTWARE\WOW6432Node".
  ZWString path = wide(subkey);
  if (root != RegistryRoot::LocalMachine || view == kView64) return path;
  ZWString first, rest, second, after;
  splitFirst(path, first, rest);
  if (!equalsIgnoringCase(first, ZWString(u"SOFTWARE"))) return path;
  splitFirst(rest, second, after);
  // A path that already names the 32-bit branch stays as it is; otherwise the node would be
  // inserted twice.
  if (equalsIgnoringCase(second, ZWString(u"WOW6432Node"))) return path;
  ZWString mapped = first;
  mapped.append(u"\\WOW6432Node");
  if (rest.length > 0) {
    mapped.append(u'\\');
    mapped.append(rest);
  }
  return mapped;
}

void logCode(const char* prefix, i32 code, const char16_t* subkey) {
  ZString line(prefix);
  line.append(code);
  line.append(" key=");
  line.append(utf8(subkey));
  logMessage(line);
}

// An opened key: the hive file, and the key in its hive.
struct OpenKey {
  explicit OpenKey(RegistryRoot root) : file(root) {}
  RegistryFile file;
  // Null until openForRead has loaded the file and found the path. It belongs to the hive of file,
  // so use it only while this OpenKey exists.
  RegistryKey* key = nullptr;
};

// A load failure keeps its own code, so a caller can tell it from a missing key. open.key may be
// used only when the result is kRegistryOk.
i32 openForRead(OpenKey& open, RegistryRoot root, const char16_t* subkey, i32 view) {
  i32 code = open.file.load();
  if (code != kRegistryOk) return code;
  open.key = open.file.hive().find(pathInView(root, subkey, view));
  return open.key == nullptr ? kRegistryNotFound : kRegistryOk;
}

i32 openForChange(OpenKey& open, const char16_t* subkey, i32 view) {
  // The lock comes before the load, so that the change is based on contents read while holding it.
  i32 code = open.file.lockForChange();
  if (code != kRegistryOk) return code;
  return openForRead(open, RegistryRoot::LocalMachine, subkey, view);
}

void setValue(const char* logPrefix, const char16_t* subkey, const char16_t* name, u32 type, const void* data,
              i32 bytes, i32 view) {
  OpenKey open(RegistryRoot::LocalMachine);
  i32 code = openForChange(open, subkey, view);
  if (code != kRegistryOk) {
    logCode(logPrefix, code, subkey);
    return;
  }
  // An existing value of that name is overwritten in both type and data, so a string can become an
  // integer; a new name is added.
  RegistryValue* value = open.key->findOrAdd(wide(name));
  value->type = type;
  value->data = ZVector<u8>(static_cast<const u8*>(data), bytes);
  open.file.save();
}

}  // namespace

char16_t* readRegistryString(i32 rootCode, const char16_t* subkey, const char16_t* name, i32 view, i32* bytes) {
  *bytes = 0;
  RegistryRoot root;
  if (!rootOfCode(rootCode, root)) {
    ZString line("[getRegistryStringValue] Invalid hKey: ");
    line.append(rootCode);
    logMessage(line);
    return nullptr;
  }
  OpenKey open(root);
  i32 code = openForRead(open, root, subkey, view);
  if (code != kRegistryOk) {
    logCode("[getRegistryStringValue] RegOpenKeyExW returned ", code, subkey);
    return nullptr;
  }
  // Taken from malloc because ownership passes to the caller, who releases it with free. From here
  // on, failure paths must free it themselves.
  auto* buffer = static_cast<char16_t*>(malloc(kQueryBufferBytes));
  if (buffer == nullptr) return nullptr;
  buffer[0] = 0;
  RegistryValue* value = open.key->find(wide(name));
  // A missing value is reported first, then one that is too long; exactly 32768 bytes is still
  // accepted. Nothing is truncated: a longer value fails as a whole.
  code = value == nullptr ? kRegistryNotFound : value->data.size > kQueryLimitBytes ? kRegistryMoreData : kRegistryOk;
  if (code != kRegistryOk) {
    ZString line("[getRegistryStringValue] RegQueryValueExW returned ");
    line.append(code);
    line.append(" key=");
    line.append(utf8(subkey));
    line.append(" name=");
    line.append(utf8(name));
    logMessage(line);
    free(buffer);
    return nullptr;
  }
  // The 16-bit zero goes right after the bytes (two bytes of zero, so that
  // an odd count leaves a whole terminating unit).
  auto* raw = reinterpret_cast<u8*>(buffer);
  memcpy(raw, value->data.data, static_cast<size_t>(value->data.size));
  raw[value->data.size] = 0;
  raw[value->data.size + 1] = 0;
  if (value->data.size % 2 != 0) raw[value->data.size + 2] = 0;
  *bytes = value->data.size;
  return buffer;
}

i32 readRegistryInt(const char16_t* subkey, const char16_t* name, i32 view) {
  OpenKey open(RegistryRoot::LocalMachine);
  i32 code = openForRead(open, RegistryRoot::LocalMachine, subkey, view);
  if (code != kRegistryOk) {
    logCode("[getRegistryIntValue] RegOpenKeyExW returned ", code, subkey);
    return 0;
  }
  // A value longer than four bytes does not fit and leaves the 0.
  i32 result = 0;
  RegistryValue* value = open.key->find(wide(name));
  // Shorter values fill only the first bytes of the zeroed result: on a little-endian machine the
  // two bytes 34 12 (hex) read as 0x1234. The stored type is not checked.
  if (value != nullptr && value->data.size <= 4) memcpy(&result, value->data.data, static_cast<size_t>(value->data.size));
  return result;
}

i32 createRegistryKey(const char16_t* subkey, i32 view) {
  OpenKey open(RegistryRoot::LocalMachine);
  // openForChange cannot be used here, since it treats a missing key as an error, and a missing
  // key is the normal case for creation.
  i32 code = open.file.lockForChange();
  if (code == kRegistryOk) code = open.file.load();
  if (code != kRegistryOk) return code;
  ZWString path = pathInView(RegistryRoot::LocalMachine, subkey, view);
  if (open.file.hive().find(path) != nullptr) {
    open.file.leaveUnchanged();
    return kRegistryOk;
  }
  open.file.hive().create(path);
  return open.file.save();
}

void writeRegistryString(const char16_t* subkey, const char16_t* name, const char16_t* value, i32 count, i32 view) {
  // The count comes from the caller rather than from a search for a zero, so embedded NULs
  // survive. "ABC" has count 3 and is stored as 8 bytes. A null value needs count 0, as its
  // substitute holds nothing but a terminator.
  ZWString units(orEmpty(value), count);
  // The characters and their terminating zero: (L + 1) * 2 bytes.
  setValue("[setRegistryStringValue] RegOpenKeyExW returned ", subkey, name, kRegistryString, units.text,
           (count + 1) * 2, view);
}

void writeRegistryInt(const char16_t* subkey, const char16_t* name, i32 value, i32 view) {
  setValue("[setRegistryIntValue] RegOpenKeyExW returned ", subkey, name, kRegistryDword, &value, 4, view);
}

void deleteRegistryValue(const char16_t* subkey, const char16_t* name, i32 view) {
  OpenKey open(RegistryRoot::LocalMachine);
  // The file is saved only when remove reports that a value was there, so deleting an unknown name
  // writes nothing.
  if (openForChange(open, subkey, view) == kRegistryOk && open.key->remove(wide(name))) open.file.save();
}

// No C++ exception leaves an export: a failure inside (no memory) is
// reported like any other failure of the call.
template <class R, class F>
R exported(R failure, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    reportCaughtException("WinRegistry.cpp", 200);
  }
  return failure;
}

extern "C" char16_t* getWinRegStringValue(i32 root, const char16_t* subkey, const char16_t* name, i32 view) {
  // The cast gives the template a pointer type to deduce R from; a bare nullptr would deduce
  // std::nullptr_t.
  return exported(static_cast<char16_t*>(nullptr), [&] {
    i32 bytes = 0;
    return readRegistryString(root, subkey, name, view, &bytes);
  });
}

extern "C" i32 getWinRegIntValue(const char16_t* subkey, const char16_t* name, i32 view) {
  return exported(0, [&] { return readRegistryInt(subkey, name, view); });
}

extern "C" i32 createWinRegKey(const char16_t* subkey, i32 view) {
  // The failure result must be an error code here, because 0 would tell the caller that the key
  // exists.
  return exported(kRegistryAccessDenied, [&] { return createRegistryKey(subkey, view); });
}

extern "C" void setWinRegStringValue(const char16_t* subkey, const char16_t* name, const char16_t* value, i32 view) {
  exported(0, [&] {
    // The length is measured up to the first NUL, as a plain C caller passes no count. The lambda
    // returns 0 only because exported needs a result.
    writeRegistryString(subkey, name, value, wide(value).length, view);
    return 0;
  });
}

extern "C" void setWinRegIntValue(const char16_t* subkey, const char16_t* name, i32 value, i32 view) {
  exported(0, [&] {
    writeRegistryInt(subkey, name, value, view);
    return 0;
  });
}
