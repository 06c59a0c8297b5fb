/*
 * Turns JVM type and method descriptors into Java notation by scanning their characters.
 * descriptorToJavaType handles a single type, and descriptorToJavaReturnType hands it the text
 * after the last ')'. descriptorToJavaParameters walks the list between the parentheses itself,
 * because the types there follow one another without separators.
 */
#include "foundation/SignatureUtil.h"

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

void qualifyShortTypeName(ZString& text) {
  static const char* const kShortNames[][2] = {{"String", "java.lang.String"},
                                               {"String[]", "java.lang.String[]"},
                                               {"Object", "java.lang.Object"},
                                               {"Object[]", "java.lang.Object[]"},
                                               {"Class", "java.lang.Class"}};
  for (const auto& pair : kShortNames) {
    if (text.equals(pair[0])) {
      text = ZString(pair[1]);
      return;
    }
  }
}

ZString& descriptorToJavaType(ZString& out, const char* descriptor) {
  // out is cleared before descriptor is read, so descriptor must not point into the text of out.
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
  // Only a text of one character can be a primitive, so a one-letter class name such as "I" is
  // read as int.
  const char* keyword = n == 1 ? primitiveName(p[0]) : nullptr;
  if (keyword != nullptr) {
    out.append(keyword);
  } else if (n >= 2 && p[0] == 'L' && p[n - 1] == ';') {
    // Drops the 'L' and the ';': "Ljava/util/List;" has 16 characters, of which the 14 between
    // them are kept.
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

static i32 lastIndexOf(const ZString& text, char c) {
  for (i32 i = text.length - 1; i >= 0; i--) {
    if (text.text[i] == c) {
      return i;
    }
  }
  return -1;
}

ZString& descriptorToJavaReturnType(ZString& out, const ZString& methodDescriptor) {
  const i32 close = lastIndexOf(methodDescriptor, ')');
  if (close <= 0) {
    out = ZString("void");
    return out;
  }
  // In "(I)[J" the ')' is at index 2, so the type is read from index 3, "[J".
  return descriptorToJavaType(out, methodDescriptor.text + close + 1);
}

ZString& descriptorToJavaParameters(ZString& out, const ZString& methodDescriptor) {
  out = ZString("(");
  const i32 close = lastIndexOf(methodDescriptor, ')');
  const char* d = methodDescriptor.text;
  bool first = true;
  // Starts behind the '('. For "([IJ)V" close is 4: index 1 counts one dimension, index 2 gives
  // "int[]", index 3 gives ", long", and the loop ends with "(int[], long)".
  i32 i = 1;
  while (i < close) {
    i32 dimensions = 0;
    while (i < close && d[i] == '[') {
      dimensions++;
      i++;
    }
    // Brackets with no type behind them end the list before a comma is written.
    if (i >= close) {
      break;
    }
    if (!first) {
      out.append(", ");
    }
    first = false;
    const char c = d[i];
    if (c == 'L') {
      i32 end = i + 1;
      // Bounded by close, so a class name without its ';' ends at the ')'.
      while (end < close && d[end] != ';') {
        end++;
      }
      for (i32 k = i + 1; k < end; k++) {
        out.append(d[k] == '/' ? '.' : d[k]);
      }
      i = end + 1;
    } else {
      const char* keyword = primitiveName(c);
      if (keyword != nullptr && c != 'V') {
        out.append(keyword);
      }
      i++;
    }
    for (i32 k = 0; k < dimensions; k++) {
      out.append("[]");
    }
  }
  out.append(')');
  return out;
}
