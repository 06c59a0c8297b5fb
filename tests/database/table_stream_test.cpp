// Tables of the process's database streamed through DB::table: texts are
// string ids, and a reader that saw generation g gets only later changes.
#include <map>

#include "DbTestSupport.h"
#include "database/StringPool.h"
#include "database/ThreadInfo.h"
#include "foundation/ScopedLock.h"

namespace {

// Reads a little-endian stream of the "string" table into id -> text.
std::map<i32, std::string> readStrings(const std::vector<u8>& bytes) {
  size_t pos = 0;
  auto next = [&]() {
    u32 v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<u32>(bytes.at(pos++)) << (8 * i);
    return static_cast<i32>(v);
  };
  std::map<i32, std::string> out;
  for (i32 n = next(); n > 0; n--) {
    const i32 index = next();
    const i32 stamp = next();
    if (stamp < 0) {
      out[index] = "<deleted>";
      continue;
    }
    const i32 length = next();
    std::string text;
    for (i32 i = 0; i < length; i++) text += static_cast<char>(bytes.at(pos++));
    out[index] = text;
  }
  EXPECT_EQ(pos, bytes.size());
  return out;
}

TEST(TableStream, ThreadNamesAsStringIds) {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test:1");
  // As if ten more transfers had happened.
  const i32 g = db->generation + 10;
  db->generation = g;
  auto* t = new ThreadInfo(ZString("stream-thread"), ZString("stream-group"), 0, 77, nullptr, false);
  t->updateThreadRecord(db);

  const std::map<i32, std::string> strings = readStrings(streamOf(db->table(TABLE_STRING), 1, 0));
  const std::vector<u8> threads = streamOf(db->table(TABLE_THREAD), 1, g - 1);
  ASSERT_EQ(threads.size(), 4u + 8u + 44u) << "only the new thread's record";
  auto at = [&](size_t offset) {
    u32 v = 0;
    for (int i = 0; i < 4; i++) v |= static_cast<u32>(threads[offset + i]) << (8 * i);
    return static_cast<i32>(v);
  };
  EXPECT_EQ(at(4), t->threadRecordIndex);
  EXPECT_EQ(at(8), g);
  EXPECT_EQ(strings.at(at(12)), "stream-thread");
  EXPECT_EQ(strings.at(at(16)), "stream-group");
  EXPECT_EQ(at(20), t->threadIndex);
  EXPECT_EQ(at(24), t->serial);

  // Nothing changed since generation g.
  for (i32 table = 0; table < BUILTIN_TABLE_COUNT; table++) {
    EXPECT_EQ(hexOf(streamOf(db->table(table), 1, g)), "00000000") << table;
  }
  delete t;
}

}  // namespace
