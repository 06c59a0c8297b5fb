// The text helpers kept with the JVMTI helpers (the JVMTI calls themselves
// are tested in a real JVM).
#include <gtest/gtest.h>

#include <string>

#include "foundation/JavaGlobals.h"
#include "foundation/LogCapture.h"
#include "foundation/SignatureUtil.h"
#include "foundation/StringSet.h"

namespace {

// Uses the stored length, so zeros inside a text survive.
std::string str(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

TEST(JvmtiHelpers, HexTexts) {
  // The second argument is the number of digits: higher digits are cut off (0x1234 gives "34") and
  // missing ones filled with zeros (0xABC gives "00ABC").
  EXPECT_EQ(str(toHexString(0x1234, 2)), "34");
  EXPECT_EQ(str(toHexString(-1, 16)), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(str(toHexString(0xABC, 5)), "00ABC");
  EXPECT_EQ(str(toHex8(0x30010155)), "30010155");
  // Eight digits show just the low 32 bits, so -2 gives FFFFFFFE.
  EXPECT_EQ(str(toHex8(-2)), "FFFFFFFE");
  // Digit counts outside 1 to 16 are fatal. The expected texts contain source lines of ZString and
  // change when code moves there.
  EXPECT_EQ(fatalLineOf([] { toHexString(1, 0); }), "error at ZString:687: assertion failed");
  EXPECT_EQ(fatalLineOf([] { toHexString(1, 17); }), "error at ZString:688: assertion failed");
}

TEST(JvmtiHelpers, SubstringBefore) {
  // Without the separator the whole text is returned; otherwise the first one counts, even at
  // position 0.
  EXPECT_EQ(str(substringBefore(ZString("java.lang.String"), '$')), "java.lang.String");
  EXPECT_EQ(str(substringBefore(ZString("Outer$Inner$Deep"), '$')), "Outer");
  EXPECT_EQ(str(substringBefore(ZString("$lead"), '$')), "");
  EXPECT_EQ(str(substringBefore(ZString(""), '$')), "");
}

TEST(JvmtiHelpers, LogOnceLimited) {
  LogCapture log;
  StringSet seen;
  // The second round repeats the same 25 texts: the first 20 are already known, and the other five
  // come after the limit, so nothing new is logged.
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 25; i++) logOnceLimited(seen, ZString(("class " + std::to_string(i)).c_str()));
  }
  const std::vector<std::string> lines = log.messages();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "class 0");
  EXPECT_EQ(lines[19], "class 19");
  // The 20th message carries the notice on a second line.
  EXPECT_NE(log.text().find(": class 19\n    (further similar messages will be skipped...)\n"), std::string::npos);
  EXPECT_EQ(log.text().find("class 20"), std::string::npos);
  // The set stops growing at the limit, so it stays small however many different texts arrive.
  EXPECT_EQ(seen.count, 20);
}

TEST(JvmtiHelpers, JavaTypeNames) {
  struct Row {
    const char* descriptor;
    const char* name;
  };
  for (const Row& r : {Row{"[[I", "int[][]"}, Row{"Ljava/util/Map$Entry;", "java.util.Map$Entry"},
                       Row{"java/lang/String", "java.lang.String"}, Row{"[Ljava/lang/String;", "java.lang.String[]"},
                       Row{"Z", "boolean"}, Row{"V", "void"}, Row{"[J", "long[]"}}) {
    // Starts with old content to show that the result replaces it instead of being appended.
    ZString out("stale");
    EXPECT_EQ(str(descriptorToJavaType(out, r.descriptor)), r.name) << r.descriptor;
  }
}

}  // namespace
