/*
 * Checks the in-memory object graph and the conversion of a selected part of it to and from the
 * files of the dominator computation. storageOf fills in the references and bitsOf builds the
 * selection bitmap; createInput then numbers the selected objects from 1 in ascending order and
 * writes their edges, and read turns the node numbers of a result file back into objects in idom.
 * The same selection must go to createInput and read, since node numbers mean nothing without it.
 * Failures are judged largely by their log lines, so a LogCapture has to be alive while the tested
 * code runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Fatal.h"
#include "toolnatives/DominatorTestSupport.h"
#include "toolnatives/NewDominatorSupport.h"
#include "toolnatives/ObjectStorage.h"

namespace {

// The "error at" line of a fatal error that body must raise.
std::string errorLineOf(const std::function<void()>& body) {
  LogCapture log;
  EXPECT_THROW(body(), ZORRuntimeException);
  for (const std::string& m : log.messages()) {
    // rfind with position 0 can match only at the start, so a message that merely contains the
    // words is passed over.
    if (m.rfind("error at ", 0) == 0) return m;
  }
  return "<no error line>";
}

TEST(ObjectStorage, GenerationsAndOverflow) {
  LogCapture log;
  ObjectStorage s(10);
  // One slot more than the object count: objects are numbered from 1, and index 0 stands for null.
  EXPECT_EQ(s.N, 11);
  EXPECT_EQ(s.getGeneration(3), 0);
  s.setGeneration(3, 0);  // no array for a snapshot without generations
  EXPECT_EQ(s.generations, nullptr);
  EXPECT_EQ(std::string(s.getStatistics().text), "AL: 11 0 (0%)\nGEN: null\nDEPTHS: 11 0 (0%)\n");
  struct Case {
    i32 generation;
    u16 stored;
  };
  // A slot has 16 bits, and 65535 marks a value kept in the overflow table. So 65534 is the
  // largest stored directly, while -1, 65535 and 65536 overflow. The final 7 shows that a direct
  // value takes effect again after an overflowed one.
  const Case cases[] = {{-1, 65535}, {65534, 65534}, {65535, 65535}, {65536, 65535}, {7, 7}};
  for (const Case& c : cases) {
    s.setGeneration(5, c.generation);
    EXPECT_EQ(s.generations->values[5], c.stored) << c.generation;
    EXPECT_EQ(s.getGeneration(5), c.generation) << c.generation;
  }
  // Still one overflow entry: the three overflowing writes were all for object 5 and share it, and
  // storing 7 afterwards doesn't remove it. 1 of 11 is 9% after truncation.
  EXPECT_EQ(std::string(s.getStatistics().text), "AL: 11 0 (0%)\nGEN: 11 1 (9%)\nDEPTHS: 11 0 (0%)\n");
  EXPECT_EQ(s.at.get(4), 0xFFFFFFFFu);  // no allocating thread
  // The OR is 0 only if every one of the six fields reads 0.
  EXPECT_EQ(s.af.get(4) | s.ats.get(4) | s.po.get(4) | s.crc32.get(4) | s.oidLow.get(4) | s.oidHigh.get(4), 0u);
  std::string text = log.text();
  EXPECT_NE(text.find("BIA_P=r-sc size=22 (0 MB)"), std::string::npos);
  EXPECT_NE(text.find("BIA_P=i size=11 (0 MB)"), std::string::npos);
}

TEST(ObjectStorage, StatisticsAndSizeChecks) {
  LogCapture log;
  ObjectStorage s(199);
  // Filled directly, as only the count matters: 3 of 200 is 1.5%, printed as 1%.
  for (i32 o : {4, 9, 33}) s.al.overflow.put(o, 1000);
  EXPECT_EQ(std::string(s.al.statistics().text), "200 3 (1%)");
  ObjectStorage one(1);
  EXPECT_EQ(one.N, 2);
  // The expected text holds the source line of the assertion, so moving that line in
  // ObjectStorage.cpp means changing this string.
  EXPECT_EQ(errorLineOf([] { ObjectStorage none(0); }), "error at ObjectStorage.cpp:22: assertion failed");
}

// A storage with objects 1..9; object i refers to the objects in refs[i].
std::unique_ptr<ObjectStorage> storageOf(const std::vector<std::vector<i32>>& refs) {
  // refs[0] is a placeholder for null and isn't counted. The list needs at least two entries,
  // because a storage for 0 objects is a fatal error.
  auto s = std::make_unique<ObjectStorage>(static_cast<i32>(refs.size()) - 1);
  for (i32 o = 1; o < static_cast<i32>(refs.size()); o++) {
    s->refs.setCount(o, static_cast<i32>(refs[o].size()));
    for (i32 k = 0; k < static_cast<i32>(refs[o].size()); k++) s->refs.setRef(o, refs[o][k], k);
  }
  return s;
}

std::vector<u32> bitsOf(i32 n, const std::vector<i32>& objects) {
  std::vector<u32> bits(static_cast<size_t>(n / 32 + 1), 0);
  // Object o is bit o & 31 of word o >> 5. Objects 2, 5 and 9 give word 0 the value 0x224, and
  // object 33 would be bit 1 of word 1.
  for (i32 o : objects) bits[o >> 5] |= 1u << (o & 31);
  return bits;
}

std::vector<int32_t> ints(const std::vector<unsigned char>& bytes) {
  std::vector<int32_t> v(bytes.size() / 4);
  // Copies in the byte order of the machine; up to three leftover bytes are dropped by the
  // division above. The check keeps memcpy from getting the null pointer an empty vector may
  // return.
  if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
  return v;
}

TEST(NewDominatorSupport, WritesTheSelectionCompactly) {
  LogCapture log;
  TempDir dir;
  // Selected: 2, 5, 9. Object 2 refers to 5 three times, to null and to the
  // root 9; object 5 refers to 9 and 2.
  std::vector<std::vector<i32>> refs(10);
  refs[2] = {5, 5, 0, 9, 5};
  refs[5] = {9, 2};
  refs[9] = {2};
  auto s = storageOf(refs);
  std::vector<u32> selection = bitsOf(s->N, {2, 5, 9});
  i32 roots[] = {9};
  std::string path = dir.file("in");
  EXPECT_EQ(NewDominatorSupport::createInput(ZString(path.c_str()), *s, selection.data(), roots, 1), 4);
  // Objects 2, 5 and 9 become nodes 1, 2 and 3. After the node count 4, which includes node 0,
  // each node has a count and its targets: 1→2, 2→1, 3→1, and last come one root, node 3. Of the 7
  // references that aren't null, two repeats and two to the root are left out, so 3 are written.
  EXPECT_EQ(ints(readBytes(path)), (std::vector<int32_t>{4, 1, 2, 1, 1, 1, 1, 1, 3}));
  EXPECT_NE(log.text().find("all_refs=8 not_null_refs=7 written_refs=3"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("NewDominatorSupport::createInput: roots=1\n  N=10\n  NC=4"), std::string::npos);

  // The idom file maps back: node 1 (object 2) gets node 3 (object 9).
  writeInts(dir.file("idom"), {3, 1, 0});
  // A stale value, to show that read overwrites it.
  s->idom[2] = 77;
  // Here -1 stands in place of the node count that createInput returned; the three selected
  // objects are still read.
  EXPECT_TRUE(NewDominatorSupport::read(ZString(dir.file("idom").c_str()), *s, selection.data(), -1));
  EXPECT_EQ(s->idom[2], 9u);
  EXPECT_EQ(s->idom[5], 2u);
  EXPECT_EQ(s->idom[9], 0u);
}

TEST(NewDominatorSupport, LongListsUseASetAndRoundTripThroughTheDriver) {
  LogCapture log;
  TempDir dir;
  // Object 1 (root) refers to 2..300, each twice; object 2 refers back.
  std::vector<std::vector<i32>> refs(301);
  for (i32 t = 2; t <= 300; t++) {
    refs[1].push_back(t);
    refs[1].push_back(t);
  }
  refs[2] = {1, 3};
  auto s = storageOf(refs);
  std::vector<i32> all;
  for (i32 o = 1; o <= 300; o++) all.push_back(o);
  std::vector<u32> selection = bitsOf(s->N, all);
  i32 roots[] = {1};
  std::string in = dir.file("in");
  std::string out = dir.file("out");
  i32 nc = NewDominatorSupport::createInput(ZString(in.c_str()), *s, selection.data(), roots, 1);
  ASSERT_EQ(nc, 301);
  std::vector<int32_t> file = ints(readBytes(in));
  EXPECT_EQ(file[0], 301);
  // Targets 2 to 300 are 299 objects, although object 1 holds 598 references to them.
  EXPECT_EQ(file[1], 299);  // duplicates dropped
  EXPECT_EQ(runDominatorComputation(ZString(in.c_str()), ZString(out.c_str()), ZString("snca"), ZString("")), 0);
  ASSERT_TRUE(NewDominatorSupport::read(ZString(out.c_str()), *s, selection.data(), nc));
  EXPECT_EQ(s->idom[1], 0u);
  EXPECT_EQ(s->idom[2], 1u);
  // Object 3 is also referred to by 2, but the direct reference from 1 bypasses that path, so 1
  // dominates it.
  EXPECT_EQ(s->idom[3], 1u);
  EXPECT_EQ(s->idom[300], 1u);
}

TEST(NewDominatorSupport, SoftAndFatalFailures) {
  TempDir dir;
  std::vector<std::vector<i32>> refs(10);
  refs[2] = {3};
  auto s = storageOf(refs);
  std::vector<u32> selection = bitsOf(s->N, {2, 5, 9});
  i32 roots[] = {2};
  {
    LogCapture log;
    // The folders don't exist, so creating the file fails softly with -1. The storage also holds
    // the reference that is fatal below, so the file is opened before that reference is looked at.
    EXPECT_EQ(NewDominatorSupport::createInput(ZString(dir.file("no/such/in").c_str()), *s, selection.data(),
                                               roots, 1),
              -1);
    EXPECT_NE(log.text().find("NewDominatorSupport::createInput: error: file could not be created"),
              std::string::npos);
  }
  // 3 is neither selected nor a root.
  EXPECT_EQ(errorLineOf([&] {
              NewDominatorSupport::createInput(ZString(dir.file("in").c_str()), *s, selection.data(), roots, 1);
            }),
            "error at NewDominatorSupport.cpp:102: assertion failed");
  struct Case {
    const char* name;
    std::vector<int32_t> values;
    bool ok;
    const char* line;
  };
  // With a count of 4, read needs three values, each from 0 to 3. Two values are too few, 4 is the
  // first one out of range, and the trailing 9s aren't looked at because only three are read.
  const Case cases[] = {
      {"short", {0, 1}, false, "NewDominatorSupport::read: I/O error"},
      {"negative", {0, -1, 0}, false, "NewDominatorSupport::read: error: bad input: -1"},
      {"too large", {0, 4, 0}, false, "NewDominatorSupport::read: error: bad input: 4"},
      {"longer", {0, 1, 1, 9, 9}, true, "NewDominatorSupport::read: done"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    writeInts(dir.file("idom"), c.values);
    EXPECT_EQ(NewDominatorSupport::read(ZString(dir.file("idom").c_str()), *s, selection.data(), 4), c.ok)
        << c.name;
    EXPECT_NE(log.text().find(c.line), std::string::npos) << c.name << "\n" << log.text();
  }
  {
    LogCapture log;
    EXPECT_FALSE(NewDominatorSupport::read(ZString(dir.file("missing").c_str()), *s, selection.data(), 4));
    EXPECT_NE(log.text().find("NewDominatorSupport::read: error: file could not be opened"), std::string::npos);
    // With nothing selected no value is expected, so an empty file counts as complete.
    std::vector<u32> none = bitsOf(s->N, {});
    writeInts(dir.file("empty"), {});
    EXPECT_TRUE(NewDominatorSupport::read(ZString(dir.file("empty").c_str()), *s, none.data(), -1));
  }
  for (const std::string& name : dir.entries()) ::unlink(dir.file(name).c_str());
}

}  // namespace
