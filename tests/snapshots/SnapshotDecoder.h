#pragma once

// A reader of heap snapshot files for the tests, written from the file
// format alone: the agent's own snapshots (the "ZORVANE_FILE_60000" prefix,
// 4-byte identifiers, agent sections of tag 37, an object prefix behind the
// tag of every heap dump record, its own GC ROOT record) and the JVM's
// HPROF dumps ("JAVA PROFILE 1.0.x", identifiers of the size its header
// gives). Both are read into one model, so that a test can compare the two
// dumps of one heap. Anything that does not add up (a record running past
// its section, an unknown tag, bytes left over) is a decoding error.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace snapdec {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Big-endian reads over a byte range with bounds checks.
class Reader {
 public:
  Reader(const u8* data, size_t size) : p(data), n(size) {}
  size_t at = 0;

  bool atEnd() const { return at >= n; }
  size_t left() const { return n - at; }
  u8 u1() { return take(1)[0]; }
  u16 u2() {
    const u8* b = take(2);
    return static_cast<u16>((b[0] << 8) | b[1]);
  }
  u32 u4() {
    const u8* b = take(4);
    return (u32{b[0]} << 24) | (u32{b[1]} << 16) | (u32{b[2]} << 8) | b[3];
  }
  u64 u8v() {
    const u64 high = u4();
    return (high << 32) | u4();
  }
  u64 id(u32 size) { return size == 4 ? u4() : u8v(); }
  std::vector<u8> bytes(size_t count) {
    const u8* b = take(count);
    return std::vector<u8>(b, b + count);
  }
  std::string text(size_t count) {
    const u8* b = take(count);
    return std::string(reinterpret_cast<const char*>(b), count);
  }
  // i32 length (-1: none) and the bytes.
  std::string counted() {
    const i32 length = static_cast<i32>(u4());
    if (length < 0) return std::string();
    return text(static_cast<size_t>(length));
  }
  void skip(size_t count) { take(count); }

 private:
  const u8* take(size_t count) {
    if (count > n - at) {
      throw DecodeError("read of " + std::to_string(count) + " bytes at " + std::to_string(at) + " runs past " +
                        std::to_string(n));
    }
    const u8* b = p + at;
    at += count;
    return b;
  }
  const u8* p;
  size_t n;
};

// HPROF basic types.
enum BasicType : u8 { T_OBJECT = 2, T_BOOLEAN = 4, T_CHAR = 5, T_FLOAT = 6, T_DOUBLE = 7, T_BYTE = 8, T_SHORT = 9,
                      T_INT = 10, T_LONG = 11 };

inline u32 basicSize(u8 type, u32 idSize) {
  switch (type) {
    case T_OBJECT:
      return idSize;
    case T_BOOLEAN:
    case T_BYTE:
      return 1;
    case T_CHAR:
    case T_SHORT:
      return 2;
    case T_FLOAT:
    case T_INT:
      return 4;
    case T_DOUBLE:
    case T_LONG:
      return 8;
    default:
      throw DecodeError("unknown basic type " + std::to_string(type));
  }
}

// The agent's prefix behind the tag of a heap dump record.
struct ObjectPrefix {
  u8 flags = 0;
  u64 size = 0;
  u32 generation = 0;
  u32 objectId = 0;
  u32 thread = 0;
  u32 frame = 0;
  u64 time = 0;
};

struct FieldDecl {
  u64 nameId = 0;
  u8 type = 0;
  u32 modifiers = 0;     // ours only
  u64 value = 0;         // statics: the value (references: an object id)
  size_t valueOffset = 0;  // statics: file offset of the value
};

struct ClassDump {
  u64 id = 0;
  u64 superId = 0;
  u64 loader = 0;
  u64 signers = 0;
  u64 protectionDomain = 0;
  u32 instanceSize = 0;
  std::vector<FieldDecl> statics;
  std::vector<FieldDecl> fields;  // instance fields in dump order
  ObjectPrefix prefix;
};

struct Instance {
  u64 id = 0;
  u64 classId = 0;
  std::vector<u8> data;
  ObjectPrefix prefix;
};

struct ObjectArray {
  u64 id = 0;
  u64 classId = 0;
  std::vector<u64> elements;
  ObjectPrefix prefix;
};

struct PrimitiveArray {
  u64 id = 0;
  u8 type = 0;
  u32 length = 0;
  std::vector<u8> bytes;  // big-endian elements as in the file
  ObjectPrefix prefix;
};

// A GC root. Ours: kind 255 and the name id of the root kind; HPROF: its
// sub-record tag (1 JNI global, 2 JNI local, 3 Java frame, 4 native stack,
// 5 sticky class, 6 thread block, 7 monitor used, 8 thread object, 0xFF
// unknown).
struct Root {
  u8 kind = 0;
  u64 id = 0;
  u32 nameId = 0;
  u32 threadSerial = 0;
  u64 threadObject = 0;
  u32 frame = 0;  // ours: global frame id; HPROF: frame number (depth)
  u32 localName = 0;
};

// A record of a database table in an agent section.
struct TableRecord {
  u32 index = 0;
  i32 stamp = 0;
  std::vector<i64> fields;
  std::string text;
  bool hasText = false;
  std::vector<i64> extra;
};

struct TableSection {
  std::map<u32, std::vector<TableRecord>> tables;  // by table index
  std::vector<u32> order;                          // table indexes as they came
};

struct ClassExtra {
  u8 kind = 0;  // 8 interfaces, 9 constant-pool references
  u64 classId = 0;
  std::vector<std::pair<u32, u64>> entries;  // kind 9: (cp index, object); kind 8: (0, interface)
};

struct LoadClass {
  u32 serial = 0;
  u64 classId = 0;
  u64 nameId = 0;
};

struct Snapshot {
  bool ours = false;
  u32 idSize = 0;
  u32 formatNumber = 0;
  u64 creationMs = 0;
  std::vector<std::pair<std::string, std::string>> header;
  std::vector<std::pair<u32, std::string>> eventTables;
  std::vector<TableSection> tableSections;  // in file order
  std::vector<ClassExtra> classExtras;
  // The record kinds of every agent section, in file order.
  std::vector<std::vector<u8>> agentSections;
  std::map<u64, std::string> utf8;
  std::vector<LoadClass> loadClasses;
  std::map<u64, ClassDump> classes;
  std::map<u64, Instance> instances;
  std::map<u64, ObjectArray> objectArrays;
  std::map<u64, PrimitiveArray> primitiveArrays;
  std::vector<Root> roots;
  std::vector<u8> recordTags;       // top-level records in file order
  std::vector<u32> segmentLengths;  // the length fields of the heap dump segments
  std::vector<size_t> segmentRecords;  // the number of sub-records in each
  size_t oidCountOffset = 0;        // file offset of the oid_count value
  u64 fileSize = 0;
  std::vector<u64> dumpedIds;       // every heap record's id, in order
  std::vector<std::string> problems;

  std::map<u64, std::string> classNames;  // class id -> name as written (LOAD CLASS and UTF8)
  std::map<u32, std::string> strings;     // ours: the texts of the "string" table

  std::string rawClassName(u64 classId) const {
    auto it = classNames.find(classId);
    return it == classNames.end() ? std::string() : it->second;
  }
  std::string headerValue(const std::string& key) const {
    for (const auto& [k, v] : header) {
      if (k == key) return v;
    }
    return "<no " + key + ">";
  }
};

namespace detail {

inline ObjectPrefix readPrefix(Reader& r) {
  ObjectPrefix p;
  p.flags = r.u1();
  if ((p.flags & 0x4) == 0) throw DecodeError("object prefix without flag 0x4");
  p.size = (p.flags & 0x8) != 0 ? r.u8v() : r.u4();
  p.generation = r.u4();
  if ((p.flags & 0x1) != 0) p.objectId = r.u4();
  if ((p.flags & 0x2) != 0) {
    p.thread = r.u4();
    p.frame = r.u4();
    p.time = r.u8v();
  }
  return p;
}

// The fixed fields after index and stamp of a live record: 'i' 32 bits,
// 'l' 64 bits; "string" (0), "tele" (13) and "event" (15) have rules of
// their own.
inline const char* tableLayout(u32 table) {
  static const char* const layouts[20] = {"",   "iiiilill", "iiiiii", "ii",   "iiiill", "ll", "iil",
                                          "iiii", "",       "il",     "lll",  "il",     "ii", "",
                                          "iiiil", "",      "ii",     "l",    "ii",     "l"};
  if (table >= 20) throw DecodeError("table index " + std::to_string(table));
  return layouts[table];
}

inline TableRecord readTableRecord(Reader& r, u32 table) {
  TableRecord rec;
  rec.index = r.u4();
  rec.stamp = static_cast<i32>(r.u4());
  if (rec.stamp <= 0) return rec;
  if (table == 0) {
    const i32 length = static_cast<i32>(r.u4());
    if (length >= 0) {
      rec.text = r.text(static_cast<size_t>(length));
      rec.hasText = true;
    }
    return rec;
  }
  if (table == 13) {
    const i32 pairs = static_cast<i32>(r.u4());
    const i32 states = static_cast<i32>(r.u4());
    rec.fields.push_back(pairs);
    rec.fields.push_back(states);
    for (int i = 0; i < 12; i++) rec.fields.push_back(static_cast<i32>(r.u4()));
    for (i32 i = 0; i < 2 * pairs; i++) rec.extra.push_back(static_cast<i32>(r.u4()));
    for (i32 i = 0; i < states; i++) {
      rec.extra.push_back(static_cast<i32>(r.u4()));
      rec.extra.push_back(static_cast<i32>(r.u4()));
      rec.extra.push_back(static_cast<i32>(r.u4()));
      rec.extra.push_back(static_cast<i64>(r.u8v()));
    }
    return rec;
  }
  if (table == 15) {
    rec.fields.push_back(static_cast<i32>(r.u4()));
    rec.fields.push_back(static_cast<i32>(r.u4()));
    const u32 count = r.u4();
    for (u32 i = 0; i < count; i++) rec.extra.push_back(static_cast<i32>(r.u4()));
    return rec;
  }
  for (const char* c = tableLayout(table); *c != 0; c++) {
    rec.fields.push_back(*c == 'l' ? static_cast<i64>(r.u8v()) : static_cast<i64>(static_cast<i32>(r.u4())));
  }
  return rec;
}

inline void readAgentSection(Reader& r, Snapshot& s, size_t sectionEnd, size_t sectionStart) {
  TableSection tables;
  bool anyTable = false;
  std::vector<u8> kinds;
  while (r.at < sectionEnd) {
    const u8 kind = r.u1();
    kinds.push_back(kind);
    if (kind == 1) {
      const u32 pairs = r.u4();
      for (u32 i = 0; i < pairs; i++) {
        std::string key = r.counted();
        if (key == "oid_count") s.oidCountOffset = r.at + 4;
        s.header.emplace_back(key, r.counted());
      }
    } else if (kind == 3) {
      const u32 id = r.u4();
      s.eventTables.emplace_back(id, r.counted());
    } else if (kind == 2) {
      anyTable = true;
      const u32 table = r.u4();
      tables.order.push_back(table);
      std::vector<TableRecord>& records = tables.tables[table];
      const u32 count = r.u4();
      for (u32 i = 0; i < count; i++) records.push_back(readTableRecord(r, table));
    } else if (kind == 8 || kind == 9) {
      ClassExtra e;
      e.kind = kind;
      e.classId = r.u4();
      const u32 count = r.u4();
      for (u32 i = 0; i < count; i++) {
        if (kind == 9) {
          const u32 cp = r.u4();
          e.entries.emplace_back(cp, r.u4());
        } else {
          e.entries.emplace_back(0, r.u4());
        }
      }
      s.classExtras.push_back(std::move(e));
    } else {
      throw DecodeError("agent section at " + std::to_string(sectionStart) + ": unknown kind " +
                        std::to_string(kind) + " at " + std::to_string(r.at - 1));
    }
  }
  if (anyTable) s.tableSections.push_back(std::move(tables));
  s.agentSections.push_back(std::move(kinds));
}

inline void readClassDump(Reader& r, Snapshot& s, bool ours) {
  ClassDump c;
  if (ours) c.prefix = readPrefix(r);
  const u32 ids = s.idSize;
  c.id = r.id(ids);
  r.u4();  // stack trace serial
  c.superId = r.id(ids);
  c.loader = r.id(ids);
  c.signers = r.id(ids);
  c.protectionDomain = r.id(ids);
  r.id(ids);
  r.id(ids);
  c.instanceSize = r.u4();
  const u16 cp = r.u2();
  for (u16 i = 0; i < cp; i++) {
    r.u2();
    const u8 type = r.u1();
    r.skip(basicSize(type, ids));
  }
  const u16 statics = r.u2();
  for (u16 i = 0; i < statics; i++) {
    FieldDecl f;
    f.nameId = r.id(ids);
    f.type = r.u1();
    f.valueOffset = r.at;
    const u32 size = basicSize(f.type, ours && f.type == T_OBJECT ? 4 : ids);
    u64 v = 0;
    for (u32 b = 0; b < size; b++) v = (v << 8) | r.u1();
    f.value = v;
    c.statics.push_back(f);
  }
  const u16 fields = r.u2();
  for (u16 i = 0; i < fields; i++) {
    FieldDecl f;
    f.nameId = r.id(ids);
    f.type = r.u1();
    if (ours) f.modifiers = r.u4();
    c.fields.push_back(f);
  }
  s.dumpedIds.push_back(c.id);
  if (!s.classes.emplace(c.id, c).second) s.problems.push_back("class dumped twice: " + std::to_string(c.id));
}

inline void readHeapSegment(Reader& r, Snapshot& s, size_t end) {
  const bool ours = s.ours;
  const u32 ids = s.idSize;
  s.segmentRecords.push_back(0);
  while (r.at < end) {
    s.segmentRecords.back()++;
    const u8 tag = r.u1();
    switch (tag) {
      case 0x20:
        readClassDump(r, s, ours);
        break;
      case 0x21: {
        Instance o;
        if (ours) o.prefix = readPrefix(r);
        o.id = r.id(ids);
        r.u4();
        o.classId = r.id(ids);
        const u32 length = r.u4();
        o.data = r.bytes(length);
        s.dumpedIds.push_back(o.id);
        if (!s.instances.emplace(o.id, std::move(o)).second) s.problems.push_back("instance dumped twice");
        break;
      }
      case 0x22: {
        ObjectArray a;
        if (ours) a.prefix = readPrefix(r);
        a.id = r.id(ids);
        r.u4();
        const u32 length = r.u4();
        a.classId = r.id(ids);
        for (u32 i = 0; i < length; i++) a.elements.push_back(r.id(ids));
        s.dumpedIds.push_back(a.id);
        if (!s.objectArrays.emplace(a.id, std::move(a)).second) s.problems.push_back("array dumped twice");
        break;
      }
      case 0x23: {
        PrimitiveArray a;
        if (ours) a.prefix = readPrefix(r);
        a.id = r.id(ids);
        r.u4();
        a.length = r.u4();
        a.type = r.u1();
        a.bytes = r.bytes(static_cast<size_t>(a.length) * basicSize(a.type, ids));
        s.dumpedIds.push_back(a.id);
        if (!s.primitiveArrays.emplace(a.id, std::move(a)).second) s.problems.push_back("array dumped twice");
        break;
      }
      case 0xFF: {
        Root root;
        root.kind = 0xFF;
        root.id = r.id(ids);
        if (ours) {
          root.nameId = r.u4();
          root.threadSerial = r.u4();
          root.threadObject = r.u4();
          root.frame = r.u4();
          root.localName = r.u4();
        }
        s.roots.push_back(root);
        break;
      }
      case 0x01:
      case 0x02:
      case 0x03:
      case 0x04:
      case 0x05:
      case 0x06:
      case 0x07:
      case 0x08: {
        if (ours) throw DecodeError("HPROF root " + std::to_string(tag) + " in an agent snapshot");
        Root root;
        root.kind = tag;
        root.id = r.id(ids);
        if (tag == 0x01) {
          r.id(ids);  // JNI global ref id
        } else if (tag == 0x02 || tag == 0x03) {
          root.threadSerial = r.u4();
          root.frame = r.u4();
        } else if (tag == 0x04 || tag == 0x06) {
          root.threadSerial = r.u4();
        } else if (tag == 0x08) {
          root.threadSerial = r.u4();
          r.u4();  // stack trace serial
        }
        s.roots.push_back(root);
        break;
      }
      default:
        throw DecodeError("unknown heap record " + std::to_string(tag) + " at " + std::to_string(r.at - 1));
    }
    if (r.at > end) throw DecodeError("heap record runs past its segment");
  }
}

}  // namespace detail

inline Snapshot decode(const std::vector<u8>& file) {
  Snapshot s;
  s.fileSize = file.size();
  Reader r(file.data(), file.size());
  static const char kOurs[] = "ZORVANE_FILE_60000";
  if (file.size() >= 31 && std::memcmp(file.data(), kOurs, 18) == 0 && file[18] == 0) {
    s.ours = true;
    r.skip(19);
    s.formatNumber = r.u4();
    s.creationMs = r.u8v();
    s.idSize = 4;
  } else if (file.size() >= 19 && std::memcmp(file.data(), "JAVA PROFILE 1.0.", 17) == 0) {
    while (r.u1() != 0) {
    }
    s.idSize = r.u4();
    s.creationMs = r.u8v();
    if (s.idSize != 4 && s.idSize != 8) throw DecodeError("id size " + std::to_string(s.idSize));
  } else {
    throw DecodeError("neither an agent snapshot nor an HPROF dump");
  }
  while (!r.atEnd()) {
    const size_t start = r.at;
    const u8 tag = r.u1();
    r.u4();  // time
    const u32 length = r.u4();
    if (length > r.left()) {
      throw DecodeError("record " + std::to_string(tag) + " at " + std::to_string(start) + " with length " +
                        std::to_string(length) + " runs past the end (" + std::to_string(r.left()) + " left)");
    }
    const size_t end = r.at + length;
    s.recordTags.push_back(tag);
    switch (tag) {
      case 0x01: {
        const u64 id = r.id(s.idSize);
        s.utf8[id] = r.text(end - r.at);
        break;
      }
      case 0x02: {
        LoadClass l;
        l.serial = r.u4();
        l.classId = r.id(s.idSize);
        r.u4();
        l.nameId = r.id(s.idSize);
        s.loadClasses.push_back(l);
        break;
      }
      case 0x0C:
      case 0x1C:
        s.segmentLengths.push_back(length);
        detail::readHeapSegment(r, s, end);
        break;
      case 0x25:
        if (!s.ours) {
          r.skip(length);
          break;
        }
        detail::readAgentSection(r, s, end, start);
        break;
      default:
        r.skip(length);  // HPROF frames, traces, thread starts, ..., the heap dump end
    }
    if (r.at != end) {
      throw DecodeError("record " + std::to_string(tag) + " at " + std::to_string(start) + ": " +
                        std::to_string(end - r.at) + " bytes not read");
    }
  }
  return s;
}

inline std::map<u32, std::string> stringTable(const Snapshot& s);

inline Snapshot decodeIndexed(const std::vector<u8>& file) {
  Snapshot s = decode(file);
  for (const LoadClass& l : s.loadClasses) {
    auto it = s.utf8.find(l.nameId);
    s.classNames[l.classId] = it == s.utf8.end() ? std::string() : it->second;
  }
  s.strings = stringTable(s);
  return s;
}

inline Snapshot decodeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw DecodeError("cannot read " + path);
  std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return decodeIndexed(bytes);
}

// ------------------------------------------------------------------ views

// The texts of the "string" table of an agent snapshot: every section's
// records, later ones replacing earlier ones.
inline std::map<u32, std::string> stringTable(const Snapshot& s) {
  std::map<u32, std::string> out;
  for (const TableSection& t : s.tableSections) {
    auto it = t.tables.find(0);
    if (it == t.tables.end()) continue;
    for (const TableRecord& r : it->second) {
      if (r.stamp > 0) out[r.index] = r.text;
    }
  }
  return out;
}

// The live records of one table over all sections, by index.
inline std::map<u32, TableRecord> tableRecords(const Snapshot& s, u32 table) {
  std::map<u32, TableRecord> out;
  for (const TableSection& t : s.tableSections) {
    auto it = t.tables.find(table);
    if (it == t.tables.end()) continue;
    for (const TableRecord& r : it->second) {
      if (r.stamp > 0) {
        out[r.index] = r;
      } else {
        out.erase(r.index);
      }
    }
  }
  return out;
}

// A class name as the agent writes it: "java.lang.String", "int[]",
// "java.lang.Object[][]", hidden classes with ".0x...". HPROF names
// ("java/lang/String", "[I", "[[Ljava/lang/Object;", "+0x...") are turned
// into that form.
inline std::string javaName(const std::string& raw) {
  std::string name = raw;
  size_t dims = 0;
  while (dims < name.size() && name[dims] == '[') dims++;
  if (dims > 0) {
    std::string element = name.substr(dims);
    static const std::map<char, std::string> primitives = {{'Z', "boolean"}, {'B', "byte"},  {'C', "char"},
                                                           {'S', "short"},   {'I', "int"},   {'J', "long"},
                                                           {'F', "float"},   {'D', "double"}};
    if (element.size() == 1 && primitives.count(element[0]) != 0) {
      name = primitives.at(element[0]);
    } else if (element.size() >= 2 && element[0] == 'L' && element.back() == ';') {
      name = element.substr(1, element.size() - 2);
    } else {
      name = element;
    }
  }
  for (char& c : name) {
    if (c == '/') c = '.';
  }
  const size_t plus = name.find("+0x");
  if (plus != std::string::npos) name[plus] = '.';
  for (size_t i = 0; i < dims; i++) name += "[]";
  return name;
}

inline std::string className(const Snapshot& s, u64 classId) { return javaName(s.rawClassName(classId)); }

// The text of a string id of an agent snapshot ("?" when there is none).
inline std::string stringOf(const Snapshot& s, u32 id) {
  auto it = s.strings.find(id);
  return it == s.strings.end() ? "?" : it->second;
}

// The value of one field of an instance.
struct FieldValue {
  std::string name;
  u8 type = 0;
  u64 bits = 0;  // primitives: the value's bits; references: the object id
};

// The instance fields of an object, from its class up through the
// superclasses, in dump order.
inline std::vector<FieldValue> fieldsOf(const Snapshot& s, const Instance& o) {
  std::vector<FieldValue> out;
  size_t at = 0;
  u64 classId = o.classId;
  std::set<u64> seen;
  while (classId != 0 && seen.insert(classId).second) {
    auto c = s.classes.find(classId);
    if (c == s.classes.end()) throw DecodeError("instance of an undumped class " + std::to_string(classId));
    for (const FieldDecl& f : c->second.fields) {
      const u32 size = basicSize(f.type, s.ours && f.type == T_OBJECT ? 4 : s.idSize);
      if (at + size > o.data.size()) throw DecodeError("instance data shorter than its fields");
      u64 v = 0;
      for (u32 b = 0; b < size; b++) v = (v << 8) | o.data[at + b];
      at += size;
      auto name = s.utf8.find(f.nameId);
      out.push_back(FieldValue{name == s.utf8.end() ? "?" : name->second, f.type, v});
    }
    classId = c->second.superId;
  }
  if (at != o.data.size()) throw DecodeError("instance data longer than its fields");
  return out;
}

// The class name of any dumped object id ("" for an id that is not dumped).
inline std::string classOfObject(const Snapshot& s, u64 id) {
  if (auto i = s.instances.find(id); i != s.instances.end()) return className(s, i->second.classId);
  if (auto a = s.objectArrays.find(id); a != s.objectArrays.end()) return className(s, a->second.classId);
  if (auto p = s.primitiveArrays.find(id); p != s.primitiveArrays.end()) {
    static const std::map<u8, std::string> names = {{T_BOOLEAN, "boolean[]"}, {T_CHAR, "char[]"},
                                                    {T_FLOAT, "float[]"},     {T_DOUBLE, "double[]"},
                                                    {T_BYTE, "byte[]"},       {T_SHORT, "short[]"},
                                                    {T_INT, "int[]"},         {T_LONG, "long[]"}};
    auto n = names.find(p->second.type);
    return n == names.end() ? "?[]" : n->second;
  }
  if (s.classes.count(id) != 0) return "java.lang.Class";
  return "";
}

// Instances and object arrays per class name.
inline std::map<std::string, int> countsByClass(const Snapshot& s) {
  std::map<std::string, int> out;
  for (const auto& [id, o] : s.instances) out[className(s, o.classId)]++;
  for (const auto& [id, a] : s.objectArrays) out[className(s, a.classId)]++;
  return out;
}

// The text of a java.lang.String (Latin-1 or UTF-16 bytes of its value).
inline std::string stringValue(const Snapshot& s, u64 id) {
  auto o = s.instances.find(id);
  if (o == s.instances.end()) return "";
  u64 value = 0;
  u64 coder = 0;
  for (const FieldValue& f : fieldsOf(s, o->second)) {
    if (f.name == "value") value = f.bits;
    if (f.name == "coder") coder = f.bits;
  }
  auto a = s.primitiveArrays.find(value);
  if (a == s.primitiveArrays.end()) return "";
  std::string text;
  if (coder == 0) {
    text.assign(a->second.bytes.begin(), a->second.bytes.end());
  } else {
    // UTF-16 in the byte order of the JVM (little-endian on x86): keep ASCII.
    for (size_t i = 0; i + 1 < a->second.bytes.size(); i += 2) {
      const u16 unit = static_cast<u16>(a->second.bytes[i] | (a->second.bytes[i + 1] << 8));
      text += unit < 128 ? static_cast<char>(unit) : '?';
    }
  }
  return text;
}

// The name of a java.lang.Thread object.
inline std::string threadName(const Snapshot& s, u64 threadId) {
  auto o = s.instances.find(threadId);
  if (o == s.instances.end()) return "";
  for (const FieldValue& f : fieldsOf(s, o->second)) {
    if (f.name == "name") return stringValue(s, f.bits);
  }
  return "";
}

}  // namespace snapdec
