// Java type names from descriptors, as methods are registered in the database.
#include <gtest/gtest.h>

#include <string>

#include "foundation/SignatureUtil.h"

namespace {

// Copies by length, not up to a terminator, so a wrong length shows as a different text.
std::string text(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

TEST(SignatureUtil, ParametersAndReturnTypes) {
  struct Row {
    const char* descriptor;
    const char* parameters;
    const char* returnType;
  };
  // An array mark binds only to the type right after it: in the first row String becomes String[]
  // and J stays a plain long. Without an opening parenthesis the answers are () and void, even for
  // )I.
  const Row rows[] = {
      {"(I[Ljava/lang/String;J)V", "(int, java.lang.String[], long)", "void"},
      {"()V", "()", "void"},
      {"(I)[J", "(int)", "long[]"},
      {"(J)J", "(long)", "long"},
      {"([[BLjava/util/Map$Entry;ZCSFD)Ljava/lang/Object;", "(byte[][], java.util.Map$Entry, boolean, char, short, float, double)",
       "java.lang.Object"},
      {"no parenthesis", "()", "void"},
      {")I", "()", "void"},
      {"", "()", "void"},
  };
  for (const Row& r : rows) {
    // Both calls get the same buffer, so text left by the first must not show in the second
    // answer.
    ZString out;
    EXPECT_EQ(text(descriptorToJavaParameters(out, ZString(r.descriptor))), r.parameters) << r.descriptor;
    EXPECT_EQ(text(descriptorToJavaReturnType(out, ZString(r.descriptor))), r.returnType) << r.descriptor;
  }
}

TEST(SignatureUtil, FieldDescriptors) {
  ZString out;
  EXPECT_EQ(text(descriptorToJavaType(out, "[[I")), "int[][]");
  EXPECT_EQ(text(descriptorToJavaType(out, "Ljava/util/Map$Entry;")), "java.util.Map$Entry");
  // A bare class name, without L and the semicolon, only has its slashes turned into dots.
  EXPECT_EQ(text(descriptorToJavaType(out, "java/lang/String")), "java.lang.String");
}

}  // namespace
