// Method ids in their blocks and the flags a new method record gets.
#include <string>

#include "DbTestSupport.h"
#include "UnitTestIsolation.h"
#include "database/Filter.h"
#include "database/StringPool.h"
#include "database/ZMethod.h"
#include "foundation/ScopedLock.h"

namespace {

i32 method(const std::string& cls, const std::string& name, const char* source = "", bool native = false,
           const char* parameters = "()") {
  return getMethodId(ZString(cls.c_str()), ZString(name.c_str()), ZString(parameters), ZString("void"),
                     ZString(source), native);
}

// Ids are handed out from the first one on: a process of its own.
void checkIdsComeInBlocks() {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test:1");
  // The database's own "<<own>>" method was the first regular one.
  EXPECT_EQ(lineMethodId, 1);
  const MethodRecord* own = db->methodTable->record(lineMethodId, false);
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(db->stringTable->record(own->classId, false)->text, "own");
  EXPECT_STREQ(db->stringTable->record(own->nameId, false)->text, "<<own>>");

  EXPECT_EQ(method("app.A", "<<init>>"), 4096);
  EXPECT_EQ(method("app.B", "<<init>>"), 4097);
  i32 last = 0;
  for (i32 i = 2; i <= 4095; i++) {
    last = method("app.Many", "m" + std::to_string(i));
    ASSERT_EQ(last, i);
  }
  EXPECT_EQ(method("app.Many", "next"), 8192);  // block 2, position 0
  EXPECT_EQ(method("app.Many", "afterNext"), 8193);
  EXPECT_EQ(method("app.C", "<<init>>"), 4098);  // the init cursor keeps its block

  // Same texts, same id; another source file, another method.
  EXPECT_EQ(method("app.Many", "next"), 8192);
  const i32 withSource = method("app.Many", "next", "Many.java");
  EXPECT_NE(withSource, 8192);
  EXPECT_EQ(method("app.Many", "next", "Many.java"), withSource);
}

TEST(Methods, IdsComeInBlocks) { ZOR_IN_FRESH_PROCESS(checkIdsComeInBlocks()); }

TEST(Methods, FlagsOfNewRecords) {
  DB* db = testDb();
  ScopedLock lock(&ourLock, "test:2");
  struct Row {
    const char* cls;
    const char* name;
    bool native;
    u32 flags;
  };
  const Row rows[] = {
      {"app.P", "onExit", false, 0x40},
      {"app.P", "onEnter", false, 0x40},
      {"app.P", "onEnterImpl", false, 0x40},
      {"app.P", "onReturn", false, 0x40},
      {"app.P", "onReturnImpl", false, 0x40},
      {"app.P", "onUncaughtException", false, 0x40},
      {"app.P", "onExitNow", false, 0},
      {"app.P", "invoke", false, 0x1000},
      {"app.P", "dispatch", false, 0x1000},
      {"app.P", "$$ZOR$$read", true, 0x1 | 0x800},
      {"app.P", "$$ZOR$", false, 0},
      {"com.zorvane.runtime.Callback", "zorMethodEntry", true, 0x1 | 0x800},
      {"app.P", "plain", false, 0},
  };
  // Parameters that make every method new in each run of the test.
  static i32 round = 0;
  const std::string parameters = "(run" + std::to_string(round++) + ")";
  for (const Row& row : rows) {
    const i32 id = method(row.cls, row.name, "", row.native, parameters.c_str());
    const MethodRecord* r = db->methodTable->record(id, false);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->flags, row.flags) << row.cls << " " << row.name;
    EXPECT_EQ(r->stamp, db->generation);
  }

  // An existing method keeps its flags; the wall-clock filters decide the
  // flags of new records.
  allMethodsWallTime = true;
  const i32 wall = method("app.Q", "timed", "", false, parameters.c_str());
  EXPECT_EQ(db->methodTable->record(wall, false)->flags, 0x4u | 0x100u);
  allMethodsWallTime = false;
  EXPECT_EQ(db->methodTable->record(method("app.Q", "timed", "", false, parameters.c_str()), false)->flags,
            0x4u | 0x100u);
}

TEST(Methods, KeyHashAndEquality) {
  MethodKey a{1, 2, 3, 4, 0x7FFFFFFF};
  EXPECT_EQ(a.hashCode(), static_cast<i32>((1u + 2 + 3 + 4 + 0x7FFFFFFFu) & 0x7FFFFFFF));
  MethodKey b = a;
  EXPECT_TRUE(a == b);
  b.sourceFile = 9;
  EXPECT_FALSE(a == b);
}

}  // namespace
