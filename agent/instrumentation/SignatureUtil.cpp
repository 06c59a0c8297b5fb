/*
 * Turns JVM type descriptors and internal class names into Java source-style names, with array
 * dimensions moved from leading brackets to trailing pairs.
 */
#include "instrumentation/SignatureUtil.h"

#include <cstring>

static const char* primitiveName(char c) {
  switch (c) {
    case 'B': return "byte";
    case 'C': return "char";
    case 'D': return "double";
    case 'F': return "float";
    case 'I': return "int";
    case 'J': return "long";
    case 'S': return "short";
    case 'Z': return "boolean";
    case 'V': return "void";
    default: return nullptr;
  }
}

ZString& descriptorToJavaType(ZString& out, const char* descriptor) {
  // Cleared before descriptor is read, so descriptor must not point into out's own text.
  out = ZString();
  if (descriptor == nullptr) {
    return out;
  }
  i32 dimensions = 0;
  const char* p = descriptor;
  while (*p == '[') {
    dimensions++;
    p++;
  }
  const size_t n = std::strlen(p);
  const char* keyword = n == 1 ? primitiveName(p[0]) : nullptr;
  if (keyword != nullptr) {
    out.append(keyword);
  } else if (n >= 2 && p[0] == 'L' && p[n - 1] == ';') {
    // Drops the leading L and the semicolon: "[[Ljava/lang/String;" leaves 18 characters after the
    // brackets, of which 16 are kept, and ends as "java.lang.String[][]".
    out = ZString(p + 1, static_cast<i32>(n - 2));
  } else {
    out.append(p);
  }
  for (i32 i = 0; i < out.length; i++) {
    if (out.text[i] == '/') {
      out.text[i] = '.';
    }
  }
  for (i32 i = 0; i < dimensions; i++) {
    out.append("[]");
  }
  return out;
}

ZString& javaTypeNameOf(ZString& out, const ZString& descriptor) { return descriptorToJavaType(out, descriptor.text); }
