/*
 * Holds built-in default texts for settings and the helpers that read and take apart such texts.
 * readSettingsFile returns a file's content or the caller's default, and parseListLines turns a
 * text into entries by way of split and trim. The wildcardMatch overloads share one template, so
 * 8-bit and 16-bit text follow the same matching rules. The functions keep no state between calls;
 * a null argument that breaks a precondition is reported through assertionFailed.
 */
#include "foundation/CommonUtils.h"

#include <cstdlib>
#include <cstring>

#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"
#include "foundation/WinEnv.h"

namespace {
// Places of the checks of this source, as they appear in assertion texts.
constexpr const char* kUnit = "CommonUtils";
constexpr i32 kLineNullEntries = 131;
constexpr i32 kLineNullName = 96;
constexpr i32 kLineNullDefault = 105;

// '*' matches any run of characters. Backtracking only to the latest star
// gives the same answers as trying every split recursively, in O(n * m).
template <typename C>
bool matchWildcard(const C* pattern, const C* text) {
  // A null pattern means no restriction and matches everything, whereas an empty pattern matches
  // only empty text. Null text is treated as empty.
  if (pattern == nullptr) {
    return true;
  }
  static const C empty[1] = {0};
  if (text == nullptr) {
    text = empty;
  }
  const C* starPattern = nullptr;
  const C* starText = nullptr;
  while (*text != 0) {
    if (*pattern == '*') {
      while (*pattern == '*') {
        ++pattern;
      }
      if (*pattern == 0) {
        return true;
      }
      // The star first stands for nothing; the place after it and the current text position are
      // remembered for a later retry.
      starPattern = pattern;
      starText = text;
      continue;
    }
    if (*pattern == *text) {
      ++pattern;
      ++text;
      continue;
    }
    if (starPattern == nullptr) {
      return false;
    }
    // On a mismatch the latest star takes one more character and matching resumes behind it. With
    // "a*bc" on "abbc", 'c' fails against the second 'b', so the star absorbs the first 'b' and
    // "bc" then matches the rest.
    pattern = starPattern;
    text = ++starText;
  }
  // The text is used up; stars left in the pattern can match nothing, but any other character
  // means failure.
  while (*pattern == '*') {
    ++pattern;
  }
  return *pattern == 0;
}

// Control characters and space count as blank. NUL and bytes from 0x80 up do not, so trimming
// leaves UTF-8 characters whole.
bool isBlank(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
}  // namespace

const char* const defaultSamplingSettingsText =
    "walltime=java.io.RandomAccessFile : readBytes(byte[], int, int)\n"
    "walltime=java.io.RandomAccessFile : read()\n"
    "walltime=java.io.RandomAccessFile : write(int)\n"
    "walltime=java.io.RandomAccessFile : writeBytes(byte[], int, int)\n"
    "walltime=java.net.SocketInputStream : socketRead0(java.io.FileDescriptor, byte[], int, int, int)\n"
    "walltime=java.net.SocketOutputStream : socketWrite0(java.io.FileDescriptor, byte[], int, int)\n"
    "walltime=java.lang.Thread : sleep(*)\n"
    "\n"
    "sampling_period_ms=20\n";

const char* const defaultTracingSettingsText =
    "walltime=*\n"
    "adaptive=true\n"
    "adaptive_min_method_invocation_count=20000\n"
    "adaptive_max_average_method_time_ns=1000\n"
    "adaptive_min_method_time_percent=0.1\n";

const char* const defaultTriggersText = "";

const char* const defaultDisableNativesText =
    "java/lang/ClassLoader\n"
    "java/lang/Throwable\n"
    "sun/reflect/\n"
    "java/lang/invoke/\n"
    "java/lang/Double\n"
    "java/lang/Float\n"
    "java/lang/Class\n"
    "java/lang/SecurityManager\n"
    "java/security/AccessController\n"
    "sun/misc/Unsafe\n"
    "jdk/internal/misc/Unsafe\n"
    "java/util/ResourceBundle\n"
    "com/ibm/oti/vm\n";

const char* const defaultProbeIgnoredPrefixesText =
    "java.security.AccessController\n"
    "java.util.ResourceBundle\n"
    "sun.misc.\n"
    "jdk.internal.\n"
    "sun.util.\n"
    "sun.invoke.util.\n"
    "sun.nio.cs.\n"
    "java.lang.\n"
    "sun.reflect.\n"
    "java.util.\n"
    "java.security.\n"
    "com.ibm.\n"
    "+com.ibm.db2.\n"
    "com.zorvane.Constants\n"
    "com.zorvane.probes.\n"
    "com.zorvane.runtime.\n"
    "com.zorvane.util.Asserts\n"
    "com.zorvane.util.Strings\n"
    "com.zorvane.util.Util\n"
    "org.apache.tools.ant.taskdefs\n"
    "org.netbeans.TopSecurityManager\n";

const char* const defaultBciFilterText = "";

char* duplicateString(const char* text) {
  // The copy comes from malloc, so the caller releases it with free.
  return text == nullptr ? nullptr : strdup(text);
}

bool wildcardMatch(const char* pattern, const char* text) {
  return matchWildcard(pattern, text);
}

bool wildcardMatch(const char16_t* pattern, const char16_t* text) {
  return matchWildcard(pattern, text);
}

bool wildcardMatch(const ZString& pattern, const ZString& text) {
  return matchWildcard(pattern.text, text.text);
}

// A non-empty path wins over name, which is looked up in the settings directory and must be
// non-null only then. Likewise defaultText is required only when the file is not read.
ZString readSettingsFile(const ZString& path, const char* name, const char* defaultText) {
  ZString filePath;
  if (path.length > 0) {
    filePath = path;
  } else {
    if (name == nullptr) {
      assertionFailed("assertion failed: value is NULL", kUnit, kLineNullName);
    }
    filePath = getSettingsDirectory(ZString(name));
  }
  ZVector<u8> bytes;
  // Each outcome other than Read leads to the default text, and the caller is not told which one
  // it was.
  if (readRegularFile(filePath, ReadRules{"settings file", kSettingsTextLimit}, &bytes) == ReadOutcome::Read) {
    return textOfBytes(bytes);
  }
  if (defaultText == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineNullDefault);
  }
  return ZString(defaultText);
}

void parseListLines(ZVector<ZString>* entries, const ZString& text) {
  if (entries == nullptr) {
    assertionFailed("assertion failed: value is NULL", kUnit, kLineNullEntries);
  }
  // Earlier entries are dropped, so the result reflects this text alone.
  entries->size = 0;
  ZVector<ZString> lines;
  split(text, "\n\r", lines);
  for (i32 i = 0; i < lines.size; i++) {
    ZString entry = trim(lines.get(i));
    // Tested after trimming, so an indented '#' line is a comment too. The length test comes first
    // because an empty entry has no first character to examine.
    if (entry.length == 0 || entry.text[0] == '#') {
      continue;
    }
    entries->add(entry);
  }
}

// Appends to pieces without clearing it, and drops empty pieces: "a\r\nb" split at "\n\r" gives
// "a" and "b". The loop runs one step past the last character so that the final piece is closed as
// well.
void split(const ZString& text, const char* delimiters, ZVector<ZString>& pieces) {
  i32 start = 0;
  for (i32 i = 0; i <= text.length; i++) {
    bool atEnd = i == text.length;
    if (!atEnd && strchr(delimiters, text.text[i]) == nullptr) {
      continue;
    }
    // strchr also finds the terminating NUL: a NUL byte inside the text is
    // never a delimiter.
    if (!atEnd && text.text[i] == 0) {
      continue;
    }
    if (i > start) {
      pieces.add(ZString(text.text + start, i - start));
    }
    start = i + 1;
  }
}

// Text made up only of blanks ends with from equal to to and gives an empty string.
ZString trim(const ZString& text) {
  i32 from = 0;
  i32 to = text.length;
  while (from < to && isBlank(text.text[from])) {
    from++;
  }
  while (to > from && isBlank(text.text[to - 1])) {
    to--;
  }
  return ZString(text.text + from, to - from);
}
