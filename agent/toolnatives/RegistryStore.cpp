#include "toolnatives/RegistryStore.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/AgentLog.h"
#include "foundation/FileUtils.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/ZSet.h"

namespace {

constexpr const char* kHeader = "zorvane registry 1";
constexpr char16_t kSeparator = u'\\';

// Upper case of a unit for comparisons, for all of Unicode's basic plane
// where the C library knows it (letters of every script, not only ASCII).
char16_t upperCase(char16_t unit) {
  if (unit < 0x80) return (unit >= 'a' && unit <= 'z') ? static_cast<char16_t>(unit - 'a' + 'A') : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  static locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (unicode == static_cast<locale_t>(0)) return unit;
  wint_t upper = towupper_l(static_cast<wint_t>(unit), unicode);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

// The path with empty pieces dropped: "a\\b\" is "a\b".
ZWString normalizedPath(const ZWString& path) {
  ZWString result;
  i32 start = 0;
  for (i32 i = 0; i <= path.length; i++) {
    if (i == path.length || path.text[i] == kSeparator) {
      if (i > start) {
        if (result.length > 0) result.append(kSeparator);
        result.append(ZWString(path.text + start, i - start));
      }
      start = i + 1;
    }
  }
  return result;
}

// ---- the file's text

const char kHex[] = "0123456789abcdef";

void appendUnits(std::string& out, const char16_t* units, i32 count) {
  for (i32 i = 0; i < count; i++) {
    char16_t u = units[i];
    if (u > ' ' && u <= '~' && u != '%') {
      out += static_cast<char>(u);
    } else {
      out += '%';
      for (i32 shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
    }
  }
}

void appendName(std::string& out, const ZWString& name) {
  out += '=';
  appendUnits(out, name.text, name.length);
}

// Texts as escaped units, everything else as hexadecimal bytes.
void appendData(std::string& out, u32 type, const ZVector<u8>& data) {
  bool text = (type == kRegistryString || type == 2 || type == 7) && data.size % 2 == 0;
  if (text) {
    out += '=';
    for (i32 b = 0; b < data.size; b += 2) {
      char16_t unit = static_cast<char16_t>(data.data[b] | (data.data[b + 1] << 8));
      appendUnits(out, &unit, 1);
    }
    return;
  }
  out += '#';
  size_t at = out.size();
  out.resize(at + 2 * static_cast<size_t>(data.size));
  for (i32 b = 0; b < data.size; b++) {
    out[at++] = kHex[data.data[b] >> 4];
    out[at++] = kHex[data.data[b] & 0xF];
  }
}

i32 hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The units of an escaped text (after its marker).
bool parseUnits(const char* text, i32 length, std::u16string& units) {
  units.clear();
  units.reserve(static_cast<size_t>(length));
  for (i32 i = 0; i < length; i++) {
    char c = text[i];
    if (c == '%') {
      if (i + 4 >= length) return false;
      u32 unit = 0;
      for (i32 k = 1; k <= 4; k++) {
        i32 d = hexDigit(text[i + k]);
        if (d < 0) return false;
        unit = unit * 16 + static_cast<u32>(d);
      }
      units += static_cast<char16_t>(unit);
      i += 4;
    } else if (c > ' ' && c <= '~') {
      units += static_cast<char16_t>(c);
    } else {
      return false;
    }
  }
  return true;
}

// A token "=<escaped name>" back into its units.
bool parseName(const char* token, i32 length, ZWString& name) {
  std::u16string units;
  if (length < 1 || token[0] != '=' || !parseUnits(token + 1, length - 1, units)) return false;
  name = ZWString(units.data(), static_cast<i32>(units.size()));
  return true;
}

// Value bytes: "#<hex>", or "=<escaped units>" (little-endian 16-bit
// units, as texts are written).
bool parseData(const char* token, i32 length, ZVector<u8>& data) {
  if (length < 1) return false;
  std::string decoded;
  if (token[0] == '=') {
    std::u16string units;
    if (!parseUnits(token + 1, length - 1, units)) return false;
    decoded.resize(2 * units.size());
    for (size_t i = 0; i < units.size(); i++) {
      decoded[2 * i] = static_cast<char>(units[i] & 0xFF);
      decoded[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
  } else if (token[0] == '#' && (length - 1) % 2 == 0) {
    decoded.resize(static_cast<size_t>((length - 1) / 2));
    for (i32 i = 1, at = 0; i < length; i += 2, at++) {
      i32 high = hexDigit(token[i]);
      i32 low = hexDigit(token[i + 1]);
      if (high < 0 || low < 0) return false;
      decoded[static_cast<size_t>(at)] = static_cast<char>(high * 16 + low);
    }
  } else {
    return false;
  }
  data = ZVector<u8>(reinterpret_cast<const u8*>(decoded.data()), static_cast<i32>(decoded.size()));
  return true;
}

bool parseType(const char* token, i32 length, u32& type) {
  if (length < 1 || length > 10) return false;
  u64 value = 0;
  for (i32 i = 0; i < length; i++) {
    if (token[i] < '0' || token[i] > '9') return false;
    value = value * 10 + static_cast<u64>(token[i] - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  type = static_cast<u32>(value);
  return true;
}

struct Token {
  const char* text;
  i32 length;
};

// Splits a line at single blanks into at most max tokens; the count, or -1
// when there are more.
i32 splitLine(const char* line, i32 length, Token* tokens, i32 max) {
  i32 count = 0;
  i32 start = 0;
  for (i32 i = 0; i <= length; i++) {
    if (i == length || line[i] == ' ') {
      if (count == max) return -1;
      tokens[count++] = {line + start, i - start};
      start = i + 1;
    }
  }
  return count;
}

bool tokenIs(const Token& token, const char* word) {
  return token.length == static_cast<i32>(strlen(word)) && memcmp(token.text, word, strlen(word)) == 0;
}

const char* fileNameOfRoot(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegistryRoot::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegistryRoot::LocalMachine:
      break;
  }
  return "HKEY_LOCAL_MACHINE";
}

// The registry directory, made owner-only when it is created.
bool ensureDirectory(const ZString& directory) {
  if (mkdir(directory.text, 0700) != 0 && errno == ENOENT) {
    makeDirectories(directory.substring(0, directory.length - static_cast<i32>(strlen("/registry"))));
    mkdir(directory.text, 0700);
  }
  struct stat st;
  return stat(directory.text, &st) == 0 && S_ISDIR(st.st_mode) &&
         faccessat(AT_FDCWD, directory.text, W_OK | X_OK, AT_EACCESS) == 0;
}

std::atomic<u32> saveCounter{0};

// The most bytes a hive file may hold: a larger file (or a device that never
// ends) is refused, not read without bound.
constexpr i64 kHiveFileLimit = i64{64} << 20;

// A hash of the name as compared, letter case aside.
i64 foldedHash(const ZWString& name) {
  u64 hash = 1469598103934665603ull;
  for (i32 i = 0; i < name.length; i++) {
    hash = (hash ^ upperCase(name.text[i])) * 1099511628211ull;
  }
  return static_cast<i64>(hash);
}

// Names seen while a hive is read: a name is checked against the others by
// its hash, and compared only when the hash was seen before.
class SeenNames {
 public:
  SeenNames() : hashes(11) {}
  // False when an equal name was seen already; compare looks for one.
  template <class Compare>
  bool addNew(const ZWString& name, Compare findEqual) {
    i64 hash = foldedHash(name);
    if (hashes.contains(hash) && findEqual()) return false;
    hashes.add(hash);
    return true;
  }
  void clear() { hashes.init(); }

 private:
  ZSet<i64> hashes;
};

bool sameUnits(const ZWString& a, const ZWString& b) {
  return a.length == b.length && memcmp(a.text, b.text, static_cast<size_t>(a.length) * sizeof(char16_t)) == 0;
}

}  // namespace

bool equalsIgnoringCase(const ZWString& a, const ZWString& b) {
  if (a.length != b.length) return false;
  for (i32 i = 0; i < a.length; i++) {
    if (a.text[i] != b.text[i] && upperCase(a.text[i]) != upperCase(b.text[i])) return false;
  }
  return true;
}

ZString registryDirectory() { return getSettingsDirectory(ZString("registry")); }

// ---- keys and values

RegistryKey::~RegistryKey() { values.deleteAll(); }

i32 RegistryKey::indexOf(const ZWString& name) const {
  for (i32 i = 0; i < values.size; i++) {
    if (equalsIgnoringCase(values.get(i)->name, name)) return i;
  }
  return -1;
}

RegistryValue* RegistryKey::find(const ZWString& name) const {
  i32 index = indexOf(name);
  return index < 0 ? nullptr : values.get(index);
}

RegistryValue* RegistryKey::findOrAdd(const ZWString& name) {
  RegistryValue* value = find(name);
  if (value != nullptr) return value;
  value = new RegistryValue();
  value->name = name;
  values.add(value);
  return value;
}

bool RegistryKey::remove(const ZWString& name) {
  i32 index = indexOf(name);
  if (index < 0) return false;
  delete values.get(index);
  values.removeRange(index, index + 1);
  return true;
}

RegistryHive::RegistryHive() { keys.add(new RegistryKey()); }

RegistryHive::~RegistryHive() { keys.deleteAll(); }

RegistryKey* RegistryHive::findNormalized(const ZWString& path) const {
  for (i32 i = 0; i < keys.size; i++) {
    if (equalsIgnoringCase(keys.get(i)->path, path)) return keys.get(i);
  }
  return nullptr;
}

RegistryKey* RegistryHive::find(const ZWString& path) {
  ZWString normalized = normalizedPath(path);
  return findNormalized(normalized);
}

RegistryKey* RegistryHive::create(const ZWString& path) {
  ZWString normalized = normalizedPath(path);
  RegistryKey* key = keys.get(0);
  i32 start = 0;
  for (i32 i = 0; i <= normalized.length; i++) {
    if (i < normalized.length && normalized.text[i] != kSeparator) continue;
    ZWString prefix(normalized.text, i);
    RegistryKey* next = findNormalized(prefix);
    if (next == nullptr) {
      // A new key below an existing one keeps the existing one's spelling.
      next = new RegistryKey();
      next->path = key->path;
      if (next->path.length > 0) next->path.append(kSeparator);
      next->path.append(ZWString(normalized.text + start, i - start));
      keys.add(next);
    }
    key = next;
    start = i + 1;
  }
  return key;
}

bool RegistryHive::parse(const std::string& bytes, i32* lineNumber) {
  keys.deleteAll();
  keys.removeRange(0, keys.size);
  keys.add(new RegistryKey());
  bool rootDeclared = false;
  SeenNames keyNames;
  SeenNames valueNames;
  *lineNumber = 0;
  const i32 size = static_cast<i32>(bytes.size());
  if (size == 0) return true;  // a new, empty store
  const char* text = bytes.data();
  RegistryKey* current = nullptr;
  bool ended = false;
  i32 start = 0;
  while (start < size) {
    (*lineNumber)++;
    const char* newline = static_cast<const char*>(memchr(text + start, '\n', static_cast<size_t>(size - start)));
    if (newline == nullptr || ended) return false;  // cut short, or text after the end
    const char* line = text + start;
    i32 length = static_cast<i32>(newline - line);
    start += length + 1;
    if (*lineNumber == 1) {
      if (length != static_cast<i32>(strlen(kHeader)) || memcmp(line, kHeader, strlen(kHeader)) != 0) return false;
      continue;
    }
    Token tokens[4];
    i32 count = splitLine(line, length, tokens, 4);
    if (count == 1 && tokenIs(tokens[0], "end")) {
      ended = true;
    } else if (count == 2 && tokenIs(tokens[0], "key")) {
      ZWString path;
      if (!parseName(tokens[1].text, tokens[1].length, path) || !sameUnits(normalizedPath(path), path)) {
        return false;
      }
      if (path.length == 0) {
        if (rootDeclared) return false;
        rootDeclared = true;
        current = keys.get(0);
      } else {
        if (!keyNames.addNew(path, [&] { return findNormalized(path) != nullptr; })) return false;
        current = new RegistryKey();
        current->path = path;
        keys.add(current);
      }
      valueNames.clear();
    } else if (count == 4 && tokenIs(tokens[0], "value") && current != nullptr) {
      RegistryValue* value = new RegistryValue();
      if (!parseName(tokens[1].text, tokens[1].length, value->name) ||
          !parseType(tokens[2].text, tokens[2].length, value->type) ||
          !parseData(tokens[3].text, tokens[3].length, value->data) ||
          !valueNames.addNew(value->name, [&] { return current->find(value->name) != nullptr; })) {
        delete value;
        return false;
      }
      current->values.add(value);
    } else {
      return false;
    }
  }
  return ended;
}

void RegistryHive::format(std::string& out) const {
  out += kHeader;
  out += '\n';
  for (i32 i = 0; i < keys.size; i++) {
    const RegistryKey* key = keys.get(i);
    out += "key ";
    appendName(out, key->path);
    out += '\n';
    for (i32 v = 0; v < key->values.size; v++) {
      const RegistryValue* value = key->values.get(v);
      out += "value ";
      appendName(out, value->name);
      char type[16];
      snprintf(type, sizeof type, " %u ", value->type);
      out += type;
      appendData(out, value->type, value->data);
      out += '\n';
    }
  }
  out += "end\n";
}

// ---- the file

// The last hive read of each root in this process, with the bytes it was
// read from: a file with the same bytes is not parsed again. Guarded by its
// mutex, which a RegistryFile holds for its whole life.
struct RegistryFile::Cache {
  std::mutex lock;
  ZString path;
  std::string bytes;
  std::unique_ptr<RegistryHive> hive;
};

RegistryFile::Cache& RegistryFile::cacheOf(RegistryRoot root) {
  static Cache* caches = new Cache[3];
  return caches[static_cast<i32>(root)];
}

RegistryFile::RegistryFile(RegistryRoot root)
    : directory(registryDirectory()), cache(cacheOf(root)), cacheGuard(cache.lock) {
  filePath = joinPath(directory, ZString(fileNameOfRoot(root)));
}

RegistryFile::~RegistryFile() {
  // A change that did not reach the file (a failure on the way) must not
  // stay in the cache.
  if (changing) cache.path = ZString();
  if (lockFd >= 0) close(lockFd);
}

void RegistryFile::leaveUnchanged() { changing = false; }

RegistryHive& RegistryFile::hive() { return *cache.hive; }

i32 RegistryFile::load() {
  // Only a regular file is read, without waiting and up to a bound: a FIFO,
  // a device, a directory or a file that cannot be opened at the hive's path
  // is refused (logged with the path and the reason) and left in place.
  ZVector<u8> content;
  if (readRegularFile(filePath, ReadRules{"registry store", kHiveFileLimit}, &content) == ReadOutcome::Refused) {
    return kRegistryAccessDenied;
  }
  std::string bytes(reinterpret_cast<const char*>(content.data), static_cast<size_t>(content.size));
  if (cache.hive != nullptr && cache.path == filePath && cache.bytes == bytes) return kRegistryOk;
  cache.hive.reset();
  std::unique_ptr<RegistryHive> parsed(new RegistryHive());
  i32 line = 0;
  if (!parsed->parse(bytes, &line)) {
    ZString message("warning: registry store is damaged and is left as it is (line ");
    message.append(line);
    message.append("): ");
    message.append(filePath);
    logMessage(message);
    return kRegistryCorrupt;
  }
  cache.path = filePath;
  cache.bytes.swap(bytes);
  cache.hive.swap(parsed);
  return kRegistryOk;
}

i32 RegistryFile::lockForChange() {
  if (lockFd >= 0) return kRegistryOk;
  if (!ensureDirectory(directory)) return kRegistryAccessDenied;
  ZString lockPath = filePath + ".lock";
  i32 fd;
  do {
    fd = open(lockPath.text, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kRegistryAccessDenied;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return kRegistryAccessDenied;
    }
  }
  lockFd = fd;
  changing = true;
  return kRegistryOk;
}

i32 RegistryFile::save() {
  std::string bytes;
  cache.hive->format(bytes);
  // Until the file holds the changed hive, nothing is read from the cache.
  cache.path = ZString();
  ZString temporary;
  i32 fd = -1;
  for (i32 attempt = 0; attempt < 100 && fd < 0; attempt++) {
    temporary = filePath + ".new-";
    temporary.append(getpid());
    temporary.append('-');
    temporary.append(static_cast<long long>(saveCounter.fetch_add(1)));
    fd = createFileExclusive(temporary);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return kRegistryAccessDenied;
  i32 error = writeFully(fd, reinterpret_cast<const u8*>(bytes.data()), static_cast<i64>(bytes.size()));
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0 || rename(temporary.text, filePath.text) != 0) {
    unlink(temporary.text);
    return kRegistryAccessDenied;
  }
  cache.path = filePath;
  cache.bytes.swap(bytes);
  changing = false;
  return kRegistryOk;
}
