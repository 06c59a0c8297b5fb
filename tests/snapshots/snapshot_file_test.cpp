// The pure parts of snapshot files: the header section, the object prefix,
// class dumps and records, object indexes, the values the fill-in writes,
// the snapshot-record lookup, and the test decoder itself on an HPROF
// stream made here.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "UnitTestIsolation.h"
#include "database/DB.h"
#include "database/DbTestSupport.h"
#include "database/StringPool.h"
#include "database/TelemetryHelper.h"
#include "foundation/FileUtils.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "snapshots/FileMemoryMapper.h"
#include "snapshots/HeaderMap.h"
#include "snapshots/MemorySnapshot.h"
#include "snapshots/MemorySnapshotJava.h"
#include "snapshots/MemorySnapshotJava2.h"
#include "snapshots/ObjectEnumerator.h"
#include "snapshots/ObjectGenerations.h"
#include "snapshots/SnapshotChecks.h"
#include "snapshots/SnapshotCommon.h"
#include "snapshots/SnapshotWriter.h"
#include "state/JavaGlobals.h"

namespace {

// Checks snapshot files by writing small pieces of them to temporary files and reading the bytes
// back, mostly through the snapdec decoder. The pieces depend on each other through object tags:
// the high half is a generation, the low half either names an enumerator record or holds a negated
// snapshot index, and that index is the object id in the file. Much of this state is global (the
// enumerator, the object count, the index limit, the class descriptions), so tests set it up
// before writing and put back what would disturb later ones. The last part builds an HPROF stream
// by hand to check the decoder itself.
std::string tempPath(const char* name) {
  return std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/zor-snapfile-" +
         std::to_string(getpid()) + "-" + name;
}

std::vector<u8> fileBytes(const std::string& path) {
  ZVector<u8> bytes;
  readBinaryFile(ZString(path.c_str()), &bytes);
  return std::vector<u8>(bytes.data, bytes.data + bytes.size);
}

// A snapshot writer on a new file; bytes() closes it and reads it back.
class FileWriter {
 public:
  explicit FileWriter(const char* name) : path(tempPath(name)) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    writer = new SnapshotWriter(fd, true, 0);
  }
  // The writer goes first, while the descriptor is still open, because its destructor writes out
  // what is still buffered.
  ~FileWriter() {
    delete writer;
    if (fd >= 0) close(fd);
    unlink(path.c_str());
  }
  // Flushes and reads through the path. The writer stays usable, so a test can patch or write more
  // and call this again.
  std::vector<u8> bytes() {
    writer->flush();
    return fileBytes(path);
  }
  std::string path;
  i32 fd;
  SnapshotWriter* writer;
};

// Made on first use and kept for the rest of the process, so records of earlier tests stay in it.
ObjectEnumerator& enumerator() {
  if (objectEnumerator == nullptr) objectEnumerator = new ObjectEnumerator();
  return *objectEnumerator;
}

// A record of the enumerator, made in place.
i32 makeRecord(i32 thread, i32 frame, i64 time, u32 objectId) {
  ObjectEnumerator& e = enumerator();
  // The index doubles as the pure tag: a test puts it into the low half of an object's tag to lead
  // back to this record.
  const i32 index = e.ids.allocate();
  ObjectEnumerator::Record* r = e.records.get(index);
  *r = ObjectEnumerator::Record{time, thread, frame, 0, objectId, true};
  return index;
}

TEST(HeaderMap, PutReplacesAPresentKeyAndAppendsANewOne) {
  HeaderMap map;
  map.put("a", "1");
  map.put("b", "2");
  map.put("a", "3");
  ASSERT_EQ(map.keys.size, 2);
  // The replaced key keeps its first position, so the order of the header does not depend on later
  // updates.
  EXPECT_STREQ(map.keys.get(0).text, "a");
  EXPECT_STREQ(map.values.get(0).text, "3");
  EXPECT_STREQ(map.values.get(1).text, "2");
}

TEST(SnapshotHeader, PrefixKeysPlaceholderAndEventTables) {
  DB* db = testDb();
  FileWriter file("header");
  const time_t before = time(nullptr);
  writeSnapshotHeader(db, file.writer, 0x8201, kSnapshotFormat);
  std::vector<u8> bytes = file.bytes();
  ASSERT_GT(bytes.size(), 31u);
  // The length is given explicitly so that the closing zero byte is compared too. The whole prefix
  // is 31 bytes: 19 for this text, 4 for the format number and 8 for the time.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 19), std::string("ZORVANE_FILE_60000\0", 19));
  snapdec::Snapshot s = snapdec::decode(bytes);
  EXPECT_EQ(s.formatNumber, 4u);
  // The creation time is in milliseconds but has whole seconds only, so it can be compared with
  // time() taken before the call.
  EXPECT_GE(s.creationMs, static_cast<u64>(before) * 1000);
  EXPECT_EQ(s.creationMs % 1000, 0u);
  ASSERT_EQ(s.header.size(), 11u);
  EXPECT_EQ(s.header[0].first, "header");
  EXPECT_EQ(s.header[0].second.back(), '\n');
  EXPECT_EQ(s.headerValue("snapshot_flags"), "33281");
  EXPECT_EQ(s.headerValue("session_id"), std::to_string(db->sessionId));
  EXPECT_EQ(s.headerValue("creation_time_ms"), std::to_string(s.creationMs));
  // The count is not known when the header is written, so ten characters are reserved for it,
  // padded on the left.
  EXPECT_EQ(s.header[10], (std::pair<std::string, std::string>{"oid_count", "         0"}));
  // Without event tables the section is the kind-1 record alone.
  size_t pairs = 0;
  // The 8 bytes are the two 4-byte lengths in front of key and value.
  for (const auto& [k, v] : s.header) pairs += 8 + k.size() + v.size();
  size_t eventRecords = 0;
  for (const auto& [id, d] : s.eventTables) eventRecords += 1 + 4 + 4 + d.size();
  // After the 31-byte prefix come the 9 bytes of the section head: the tag, four zero bytes and
  // the length.
  EXPECT_EQ(bytes.size(), 31 + 9 + 1 + 4 + pairs + eventRecords);
  // The object count replaces the placeholder in place.
  file.writer->patchOidCount(1234567);
  snapdec::Snapshot patched = snapdec::decode(file.bytes());
  // Seven digits and three spaces fill the same ten characters, so neither the file size nor the
  // section length changes.
  EXPECT_EQ(patched.headerValue("oid_count"), "   1234567");
  EXPECT_EQ(file.bytes().size(), bytes.size());
}

TEST(SnapshotHeader, FlagsOfAnAgentLoadedAtStartOrAttached) {
  // The word is global to the process and is put back at the end. Bit 0x400 decides between 0x8000
  // (clear) and 0x4000 (set); 0x200 is added in both cases.
  const u64 saved = capabilityWord;
  capabilityWord &= ~static_cast<u64>(0x400);
  EXPECT_EQ(snapshotFlagsValue(1), 1 | 0x200 | 0x8000);
  capabilityWord |= 0x400;
  EXPECT_EQ(snapshotFlagsValue(0x800), 0x800 | 0x200 | 0x4000);
  capabilityWord = saved;
}

TEST(ObjectPrefix, FlagsAndFieldsByWhatTheEnumeratorKnows) {
  enumerator();
  testDb();
  struct Case {
    const char* name;
    i64 size;
    i32 thread;
    i32 frame;
    u32 objectId;
    u8 flags;
    size_t length;
  };
  // The length follows from the flags. Flag byte, 4-byte size and generation make 9; 0x1 adds a
  // 4-byte object id; 0x2 adds thread, frame and time, 16 bytes; 0x8 widens the size to 8 bytes.
  // So 0x7 gives 9 + 4 + 16 = 29 and 0xC gives 9 + 4 = 13.
  const Case cases[] = {
      {"never recorded", 100, 0, 0, 0, 0x4, 9},
      {"recorded, frame of an ended thread", 24, 7, -55, 42, 0x7, 29},
      {"an object id only", 24, 0, 0, 9, 0x5, 13},
      {"larger than 2 GB", 0x80000000LL, 0, 0, 0, 0xC, 13},
  };
  for (const Case& c : cases) {
    const bool recorded = c.thread != 0 || c.objectId != 0;
    // -3 is a snapshot index, not a record index, so the prefix has nothing to look up.
    const i32 pure = recorded ? makeRecord(c.thread, c.frame, 1234, c.objectId) : -3;
    // Without the cast to u32 a negative pure tag would be sign-extended and overwrite the
    // generation in the high half.
    const i64 tag = (static_cast<i64>(5) << 32) | static_cast<u32>(pure);
    FileWriter file("prefix");
    writeObjectDumpPrefix(file.writer, tag, c.size);
    const std::vector<u8> bytes = file.bytes();
    ASSERT_EQ(bytes.size(), c.length) << c.name;
    EXPECT_EQ(bytes[0], c.flags) << c.name;
    snapdec::Reader r(bytes.data(), bytes.size());
    r.u1();
    EXPECT_EQ((c.flags & 0x8) != 0 ? r.u8v() : r.u4(), static_cast<u64>(c.size)) << c.name;
    EXPECT_EQ(r.u4(), 5u) << "the generation: " << c.name;
    if (c.objectId != 0) {
      EXPECT_EQ(r.u4(), c.objectId) << c.name;
    }
    if (c.thread != 0) {
      EXPECT_EQ(r.u4(), static_cast<u32>(c.thread));
      // The frame was stored as -55 and is written with its sign turned, as 55.
      EXPECT_EQ(r.u4(), static_cast<u32>(-c.frame)) << "the global frame of the record";
      EXPECT_EQ(r.u8v(), 1234u);
    }
  }
  LogCapture log;
  FileWriter file("negative");
  writeObjectDumpPrefix(file.writer, 0, -2);
  EXPECT_EQ(log.messages().back(), "warning: negative size -2 (as unsigned int: 4294967294)");
}

TEST(ObjectIndexes, CountDownFromOneIntoTheTagOrTheRecord) {
  enumerator();
  testDb();
  // The counter holds the next index negated and moves down by one for each index given out: -1,
  // -2, -3.
  i64 counter = -1;
  const i64 untagged = assignSnapshotIndex(0, &counter);
  EXPECT_EQ(pureTagOf(untagged), -1) << "index 1 in the low half";
  EXPECT_EQ(generationOfTag(untagged), currentGeneration()) << "stamped with the current generation";
  const i64 stamped = assignSnapshotIndex(static_cast<i64>(3) << 32, &counter);
  EXPECT_EQ(stamped, (static_cast<i64>(3) << 32) | 0xFFFFFFFEu) << "index 2, the generation kept";
  const i32 record = makeRecord(1, 1, 1, 0);
  // This takes index 3. The low half is already in use for the record, so the index has to go into
  // the record instead.
  const i64 recorded = assignSnapshotIndex((static_cast<i64>(4) << 32) | record, &counter);
  EXPECT_EQ(pureTagOf(recorded), record) << "a recorded object keeps its record index";
  // Ids are valid up to this count. Index 3 is the last one that resolves; -4 gives 0.
  snapshotObjectCount = 3;
  EXPECT_EQ(objectIdOfTag(record), 3) << "the index is in the record";
  EXPECT_EQ(objectIdOfTag(-2), 2);
  EXPECT_EQ(objectIdOfTag(0), 0);
  EXPECT_EQ(objectIdOfTag(-4), 0) << "beyond N: no object";
  EXPECT_EQ(objectIdOfTag(-0x7FFFFFFF), 0);
  snapshotObjectCount = 0;
  // The counter stands at -4, so index 4 is the last one allowed. The next call throws before it
  // changes the counter, which stays at -5.
  snapshotIndexLimit = 4;
  EXPECT_EQ(pureTagOf(assignSnapshotIndex(0, &counter)), -4);
  EXPECT_THROW(assignSnapshotIndex(0, &counter), SnapshotIndexOverflow);
  EXPECT_EQ(counter, -5) << "no index was taken";
  EXPECT_EQ(snapshotOverflowText(), ZString("Too many objects for a memory snapshot: more than 4"));
  // The limit is global; left at 4 it would make later tests overflow.
  snapshotIndexLimit = INT32_MAX;
}

TEST(ClassRecords, ClassDumpUtf8AndLoadClass) {
  enumerator();
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test");
  ClassDumpInfo* info = new ClassDumpInfo("test.Dumped");
  info->size = 480;
  info->superclassTag = -7;  // the superclass's index 7
  // Inherited: an instance int; own: a static long, an instance reference,
  // a static reference. Offsets and sizes as a description gives them.
  const char* names[] = {"inherited", "ownStatic", "ownRef", "ownStaticRef"};
  const i32 types[] = {'I', 'J', 0, 0};
  const i32 modifiers[] = {0x1, 0x8, 0x2, 0x9};
  for (int i = 0; i < 4; i++) {
    // A type of 0 marks a reference; primitives carry their signature letter.
    info->fields.add(new _FieldInfo{0, types[i], static_cast<u32>(intern(names[i], false)), modifiers[i]});
  }
  // Field 0 is inherited, so it gets neither a name record nor an entry in the dump.
  info->firstOwnField = 1;
  info->instanceBytes = 8;
  const i64 tag = -9;
  // The map owns the description from here on; deleteValuesAndFree() below deletes it.
  classDumpInfos.put(tag, info);
  // The count must reach at least 9: the class has index 9 and its superclass 7, and an index
  // beyond the count would be written as 0.
  snapshotObjectCount = 20;
  FileWriter file("classdump");
  // Names and LOAD CLASS records come before the section with the dump, which refers to the names
  // by id.
  writeClassRecords(file.writer);
  file.writer->beginSection(28);
  writeClassDump(tag, info, file.writer);
  file.writer->endSection();
  const std::vector<u8> bytes = file.bytes();
  // The decoder expects a file prefix, which this file lacks, so 31 bytes are put in front.
  // Offsets it reports are therefore 31 higher than positions in the file, and the check of the
  // statics position takes that off again.
  std::vector<u8> withPrefix(31, 0);
  std::memcpy(withPrefix.data(), "ZORVANE_FILE_60000", 18);
  withPrefix.insert(withPrefix.end(), bytes.begin(), bytes.end());
  snapdec::Snapshot s = snapdec::decode(withPrefix);
  EXPECT_EQ(s.recordTags, (std::vector<u8>{1, 1, 1, 1, 2, 28})) << "3 own field names, the class name, LOAD CLASS";
  ASSERT_EQ(s.loadClasses.size(), 1u);
  EXPECT_EQ(s.loadClasses[0].serial, 1u);
  EXPECT_EQ(s.loadClasses[0].classId, 9u);
  EXPECT_EQ(s.utf8.at(s.loadClasses[0].nameId), "test.Dumped");
  const snapdec::ClassDump& c = s.classes.at(9);
  EXPECT_EQ(c.prefix.size, 480u);
  EXPECT_EQ(c.superId, 7u);
  EXPECT_EQ(c.instanceSize, 8u);
  ASSERT_EQ(c.statics.size(), 2u);
  EXPECT_EQ(s.utf8.at(c.statics[0].nameId), "ownStaticRef") << "from the last own field to the first";
  EXPECT_EQ(c.statics[0].type, snapdec::T_OBJECT);
  EXPECT_EQ(s.utf8.at(c.statics[1].nameId), "ownStatic");
  EXPECT_EQ(c.statics[1].type, snapdec::T_LONG);
  ASSERT_EQ(c.fields.size(), 1u);
  EXPECT_EQ(s.utf8.at(c.fields[0].nameId), "ownRef");
  EXPECT_EQ(c.fields[0].modifiers, 0x2u);
  // The positions kept for the fill-in: the statics position is the first
  // static entry; its value lies 5 bytes behind it.
  EXPECT_EQ(static_cast<size_t>(info->staticsPosition + 5), c.statics[0].valueOffset - 31);
  EXPECT_GT(info->loaderPosition, 0);
  // Object ids take 4 bytes here, and the signers id directly follows the loader id.
  EXPECT_EQ(info->signersPosition, info->loaderPosition + 4);
  classDumpInfos.deleteValuesAndFree();
  // Makes the global map usable again after its storage was freed.
  classDumpInfos.init();
  snapshotObjectCount = 0;
  (void)db;
}

TEST(FillIn, PrimitiveValuesAsTheFieldTypeStoresThem) {
  struct Case {
    char type;
    i64 raw;
    i64 value;
  };
  jvalue f;
  // Clears all 8 bytes first, since setting the float member fills only 4 of them.
  f.j = 0;
  f.f = -0.0f;
  jvalue d;
  d.d = -0.0;
  // Bits above the width of the type are dropped, then the sign is applied: B keeps 0xFF of 0x1FF,
  // which is -1, while C is unsigned and stays 0xFFFF. F and D keep the bit pattern, so negative
  // zero is not lost. Z gives 0 for 2, so being non-zero is not enough. A reference has no
  // primitive value and gives 0.
  const Case cases[] = {{'B', 0x1FF, -1},           {'C', 0x1FFFF, 0xFFFF},  {'S', 0x18000, -32768},
                        {'I', 0x1FFFFFFFFLL, -1},   {'J', -5, -5},           {'F', f.j, 0x80000000LL},
                        {'D', d.j, INT64_MIN},      {'Z', 0x101, 1},         {'Z', 2, 0},
                        {'L', 77, 0}};
  for (const Case& c : cases) EXPECT_EQ(primitiveValue(c.type, c.raw), c.value) << c.type << " " << c.raw;
  EXPECT_EQ(hprofBasicType('Z'), 4);
  EXPECT_EQ(hprofBasicType('J'), 11);
  EXPECT_EQ(hprofBasicType('L'), 2);
  EXPECT_EQ(primitiveSize('D'), 8);
  EXPECT_EQ(primitiveSize('C'), 2);
  EXPECT_EQ(primitiveSize('X'), -1);
}

// The warnings are limited per process: a process of its own.
void checkFieldValuesGoToTheirPlacesOrAreReported() {
  testDb();
  const std::string path = tempPath("fill");
  {
    i32 fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // A zero-filled file shows every stray write, because untouched places must still be zero at
    // the end.
    std::vector<u8> zeros(256, 0);
    ASSERT_EQ(writeFully(fd, zeros.data(), 256), 0);
    close(fd);
  }
  ClassDumpInfo* desc;
  {
    ScopedLock lock(&ourLock, "test");
    desc = new ClassDumpInfo("test.Filled");
    const char* names[] = {"inheritedStatic", "number", "ref", "flag"};
    const i32 types[] = {'I', 'I', 0, 'Z'};
    const i32 modifiers[] = {0x8, 0, 0, 0};
    // Offsets count from the start of the object's values, not in field order: flag at 0, ref at 1
    // to 4, number at 5 to 8. The inherited static has no place here, hence -1.
    const i32 offsets[] = {-1, 5, 1, 0};
    for (int i = 0; i < 4; i++) {
      desc->fields.add(new _FieldInfo{0, types[i], static_cast<u32>(intern(names[i], false)), modifiers[i]});
      desc->fieldOffsets.add(offsets[i]);
    }
  }
  LogCapture log;
  {
    // The mapping ends with this block, before the file is read back.
    FileMemoryMapper mapper(ZString(path.c_str()), 0, 256);
    ASSERT_TRUE(mapper.isOpen());
    // 100 is the position of the values in the file, 1 the field index; the two flags say whether
    // the caller holds a primitive and whether it is static. The value lands at 100 + 5, highest
    // byte first.
    putFieldValue(&mapper, desc, 100, 1, 0x01020304, true, false);
    putFieldValue(&mapper, desc, 100, 2, 0x0A0B0C0D, false, false);
    putFieldValue(&mapper, desc, 100, 3, 1, true, false);
    putFieldValue(&mapper, desc, 200, 1, 0, true, false);          // 0: nothing
    putFieldValue(&mapper, desc, 200, 0, 99, true, true);          // inherited static: nothing
    putFieldValue(&mapper, desc, 200, 2, 5, false, true);          // static mismatch
    putFieldValue(&mapper, desc, 200, 1, 5, false, false);         // primitive mismatch
    // Indexes 10 to 30 are all out of range. The first 20 are reported, and the 20th, index 29,
    // carries the note that more will be skipped.
    for (int i = 0; i < 21; i++) putFieldValue(&mapper, desc, 200, 10 + i, 5, true, false);
    // An offset of -1 is ignored for the inherited static above, but for an instance field of the
    // class it is fatal.
    desc->fieldOffsets.set(1, -1);
    const std::string fatal = fatalLineOf([&] { putFieldValue(&mapper, desc, 200, 1, 5, true, false); });
    EXPECT_EQ(fatal.substr(0, fatal.find('\n')),
              "error at MemorySnapshotJava2.h:346: invalid field offset: offset=-1 fieldIndex=1 test.Filled pe=1 se=0");
  }
  const std::vector<u8> bytes = fileBytes(path);
  EXPECT_EQ(std::vector<u8>(bytes.begin() + 100, bytes.begin() + 109),
            (std::vector<u8>{1, 0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4}));
  // None of the rejected or skipped calls at position 200 wrote a byte.
  EXPECT_EQ(std::vector<u8>(bytes.begin() + 200, bytes.end()), std::vector<u8>(56, 0));
  const std::vector<std::string> lines = log.messages();
  auto count = [&](const std::string& start) {
    int n = 0;
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    for (const std::string& l : lines) n += l.rfind(start, 0) == 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(count("warning: field static/non-static mismatch: 2 test.Filled fn=ref pe=0 se=1"), 1);
  EXPECT_EQ(count("warning: field primitive/reference mismatch: 1 test.Filled fn=number pe=0 se=0"), 1);
  EXPECT_EQ(count("warning: invalid field index: "), 20) << "the 21st is dropped";
  EXPECT_NE(log.text().find("invalid field index: 29 test.Filled fieldCount=4 pe=1 se=0\n"
                            "    (further similar messages will be skipped...)"),
            std::string::npos);
  // This description was never put into the global map, so the test deletes it.
  delete desc;
  unlink(path.c_str());
}

TEST(FillIn, FieldValuesGoToTheirPlacesOrAreReported) {
  ZOR_IN_FRESH_PROCESS(checkFieldValuesGoToTheirPlacesOrAreReported());
}

TEST(SnapshotRecords, FoundByName) {
  testDb();
  ScopedLock lock(&ourLock, "test");
  // A name of this run's own: the records stay in the process's database.
  static i32 round = 0;
  const std::string name = "snapfile-name-" + std::to_string(round++);
  EXPECT_FALSE(findSnapshotRecord(lock, ZString(name.c_str())));
  addTelemetryValue(ZString(name.c_str()), 3);
  addTelemetryValue(ZString(name.c_str()), 4);
  EXPECT_TRUE(findSnapshotRecord(lock, ZString(name.c_str())));
  // Only the full name matches; a prefix of a stored name does not.
  EXPECT_FALSE(findSnapshotRecord(lock, ZString("snapfile")));
}

// ---------------------------------------------------------------- the decoder on HPROF

class Hprof {
 public:
  // Writes the 31-byte file head: the text with its zero byte, an id size of 8 and a time of 0.
  // Code that needs only a byte buffer clears this head first.
  Hprof() {
    const std::string magic("JAVA PROFILE 1.0.2");
    bytes.insert(bytes.end(), magic.begin(), magic.end());
    bytes.push_back(0);
    u4(8);
    u8v(0);
  }
  Hprof& u1(u8 v) {
    bytes.push_back(v);
    return *this;
  }
  // The wider writers split the value and pass on the upper half first, which gives the big-endian
  // order of HPROF: u4(0xCAFE) appends 00 00 CA FE.
  Hprof& u2(u16 v) { return u1(static_cast<u8>(v >> 8)).u1(static_cast<u8>(v)); }
  Hprof& u4(u32 v) { return u2(static_cast<u16>(v >> 16)).u2(static_cast<u16>(v)); }
  Hprof& u8v(u64 v) { return u4(static_cast<u32>(v >> 32)).u4(static_cast<u32>(v)); }
  // A record head is the tag, a 4-byte time and the length of the body without the head.
  Hprof& record(u8 tag, const std::vector<u8>& body) {
    u1(tag).u4(0).u4(static_cast<u32>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
  }
  std::vector<u8> bytes;
};

std::vector<u8> utf8(u64 id, const std::string& text) {
  Hprof b;
  b.bytes.clear();
  b.u8v(id);
  b.bytes.insert(b.bytes.end(), text.begin(), text.end());
  return b.bytes;
}

TEST(Decoder, ReadsAnHprofDumpByItsIdSize) {
  Hprof h;
  h.record(1, utf8(100, "demo/Foo")).record(1, utf8(101, "[I")).record(1, utf8(102, "x"));
  h.record(1, utf8(103, "demo/Lambda+0x0000000800c01000"));
  Hprof lc;
  lc.bytes.clear();
  // LOAD CLASS: class serial, class id, stack trace serial, name id. It ties class 0x10 to string
  // 100.
  lc.u4(1).u8v(0x10).u4(0).u8v(100);
  h.record(2, lc.bytes);
  lc.bytes.clear();
  lc.u4(2).u8v(0x11).u4(0).u8v(101);
  h.record(2, lc.bytes);
  lc.bytes.clear();
  lc.u4(3).u8v(0x12).u4(0).u8v(103);
  h.record(2, lc.bytes);
  Hprof seg;
  seg.bytes.clear();
  // CLASS DUMP of demo/Foo: one int field "x".
  seg.u1(0x20).u8v(0x10).u4(0).u8v(0).u8v(0).u8v(0).u8v(0).u8v(0).u8v(0).u4(4).u2(0).u2(0).u2(1).u8v(102).u1(10);
  // Instance 0x20 of class 0x10 with 4 bytes of values, which are the int field x.
  seg.u1(0x21).u8v(0x20).u4(0).u8v(0x10).u4(4).u4(0xCAFE);
  seg.u1(0x23).u8v(0x30).u4(0).u4(2).u1(10).u4(1).u4(2);
  // The single element of this array is 0x30, the int array above, so looking up its class must
  // give the array type of its elements.
  seg.u1(0x22).u8v(0x31).u4(0).u4(1).u8v(0x11).u8v(0x30);
  seg.u1(0x08).u8v(0x20).u4(1).u4(0);
  // A root in a Java frame: object, thread serial, frame number. The thread object root before it
  // has a stack trace serial in the last place.
  seg.u1(0x03).u8v(0x30).u4(1).u4(2);
  h.record(0x1C, seg.bytes).record(0x2C, {});
  const snapdec::Snapshot s = snapdec::decode(h.bytes);
  EXPECT_FALSE(s.ours);
  EXPECT_EQ(s.idSize, 8u);
  EXPECT_EQ(snapdec::className(s, 0x10), "") << "names come after indexing";
  const snapdec::Snapshot indexed = snapdec::decodeIndexed(h.bytes);
  EXPECT_EQ(snapdec::className(indexed, 0x10), "demo.Foo");
  EXPECT_EQ(snapdec::className(indexed, 0x11), "int[]");
  // The suffix of a hidden class is joined by a plus sign in the dump and by a dot in the readable
  // name.
  EXPECT_EQ(snapdec::className(indexed, 0x12), "demo.Lambda.0x0000000800c01000");
  EXPECT_EQ(snapdec::javaName("[[Ljava/lang/Object;"), "java.lang.Object[][]");
  const std::vector<snapdec::FieldValue> fields = snapdec::fieldsOf(indexed, indexed.instances.at(0x20));
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "x");
  EXPECT_EQ(fields[0].bits, 0xCAFEu);
  EXPECT_EQ(indexed.primitiveArrays.at(0x30).length, 2u);
  EXPECT_EQ(snapdec::classOfObject(indexed, indexed.objectArrays.at(0x31).elements[0]), "int[]");
  ASSERT_EQ(indexed.roots.size(), 2u);
  EXPECT_EQ(indexed.roots[1].frame, 2u);
  // A record longer than the file is an error, not a silent stop.
  std::vector<u8> cut(h.bytes.begin(), h.bytes.end() - 12);
  // The closing record is a head of 9 bytes, so cutting 12 also takes 3 bytes from the heap
  // segment, whose stated length then runs past the end.
  EXPECT_THROW(snapdec::decode(cut), snapdec::DecodeError);
}

}  // namespace
