/*
 * Checks the text helpers and the settings reader through their results. Plain tests feed literal
 * texts to the matching, splitting, trimming and list-parsing functions, and reuse an output list
 * to tell appending from replacing. The fixture tests point ZORVANE_HOME at a scratch directory,
 * write or omit files below .zor, and compare what readSettingsFile returns with the file or the
 * default text. The environment belongs to the whole process, so the fixture restores the old
 * value after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "PlatformTestSupport.h"
#include "foundation/CommonUtils.h"
#include "foundation/Fatal.h"
#include "foundation/FileUtils.h"

namespace {

// Each row runs through three overloads, so byte, ZString and UTF-16 matching must agree. A star
// may stand for nothing and also spans separators, and the whole text must be used up: "a*b" takes
// "ab" but not "abx". A question mark is a literal. The rows with a long run of a's have several
// stars, so a matcher that retries every split does far more work there.
TEST(WildcardMatch, TableOfPatterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  const Case cases[] = {
      {"java.lang.*", "java.lang.String", true},
      {"*Test", "MyTestX", false},
      {"**", "", true},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "anything", true},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "abx", false},
      {"a*c", "abbc", true},
      {"a*c", "abcd", false},
      {"*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true},
      {"*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"abc", "ABC", false},
      {"a?c", "abc", false},
      {"*.*", "java.util.Map", true},
      {"java/*/Foo", "java/a/b/Foo", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcardMatch(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
    EXPECT_EQ(wildcardMatch(ZString(c.pattern), ZString(c.text)), c.matches) << c.pattern << " vs " << c.text;
    // Widening byte by byte gives correct UTF-16 only because the rows are plain ASCII.
    std::u16string p(c.pattern, c.pattern + strlen(c.pattern));
    std::u16string t(c.text, c.text + strlen(c.text));
    EXPECT_EQ(wildcardMatch(p.c_str(), t.c_str()), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(WildcardMatch, NullPatternMatchesEverythingAndNullTextIsEmpty) {
  EXPECT_TRUE(wildcardMatch(static_cast<const char*>(nullptr), "x"));
  EXPECT_TRUE(wildcardMatch("*", static_cast<const char*>(nullptr)));
  EXPECT_FALSE(wildcardMatch("a", static_cast<const char*>(nullptr)));
  EXPECT_TRUE(wildcardMatch(u"\u00e9*", u"\u00e9t\u00e9"));
}

TEST(DuplicateString, CopiesAndKeepsNull) {
  char* copy = duplicateString("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  // The copy belongs to the caller and is released with free, not delete.
  free(copy);
  EXPECT_EQ(duplicateString(nullptr), nullptr);
}

TEST(SplitTrim, PiecesAndBlanks) {
  ZVector<ZString> pieces;
  // Empty pieces are dropped: "a,,b," has four fields around its commas, yet only a and b arrive.
  split(ZString("a,,b,"), ",", pieces);
  EXPECT_EQ(strings(pieces), (std::vector<std::string>{"a", "b"}));
  split(ZString(""), ",", pieces);
  EXPECT_EQ(pieces.size, 2) << "the empty text appends nothing and the output is not emptied";
  // The separator argument is a set of characters, not one string: it is given as "\n\r", yet
  // "\r\n" splits too. The list still holds a and b, so the new pieces land behind them.
  split(ZString("x\r\ny\n\rz"), "\n\r", pieces);
  EXPECT_EQ(strings(pieces), (std::vector<std::string>{"a", "b", "x", "y", "z"}));

  EXPECT_EQ(str(trim(ZString("\t x \n"))), "x");
  EXPECT_EQ(str(trim(ZString(" \t\r\n"))), "");
  EXPECT_EQ(str(trim(ZString("\xc3\xa9 "))), "\xc3\xa9") << "bytes of 0x80 and above are not blank";
  const char withNul[] = {' ', 0, 'a', ' '};
  EXPECT_EQ(trim(ZString(withNul, 4)).length, 2) << "a NUL byte is not white space";
}

TEST(ParseListLines, SkipsBlanksAndCommentsAndEmptiesFirst) {
  ZVector<ZString> entries;
  entries.add(ZString("stale"));
  parseListLines(&entries, ZString("a\n\r\n  # note\r\n b \n#x"));
  EXPECT_EQ(strings(entries), (std::vector<std::string>{"a", "b"}));
  // Odd bytes are kept as they are: NUL inside a line, bytes above 0x7F,
  // lines of only blanks and comment marks.
  const char odd[] = "\xff\xfe\r\r\n \t \n#\n##\nx\0y\n  \x01\x02  \n";
  // The length is passed because the text holds a NUL, and the minus one leaves out the literal's
  // terminator. The last line has only spaces and the bytes 1 and 2 and yields no entry, so these
  // control bytes count as blanks.
  parseListLines(&entries, ZString(odd, static_cast<i32>(sizeof odd - 1)));
  ASSERT_EQ(entries.size, 2);
  EXPECT_EQ(str(entries.get(0)), "\xff\xfe");
  EXPECT_EQ(str(entries.get(1)), std::string("x\0y", 3));
  EXPECT_EQ(fatalLineOf([] { parseListLines(nullptr, ZString("a")); }),
            "error at CommonUtils:131: assertion failed: value is NULL");
}

// Settings texts are looked up below ZORVANE_HOME, which each test points at
// a scratch directory of its own.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("ZORVANE_HOME");
    hadHome = old != nullptr;
    if (hadHome) {
      // Copied into a string at once, because the setenv below may invalidate the pointer that
      // getenv returned.
      oldHome = old;
    }
    setenv("ZORVANE_HOME", home.path().c_str(), 1);
    mkdir((home / ".zor").c_str(), 0700);
  }
  void TearDown() override {
    // A variable that was unset before must be removed again, since an empty value is not the same
    // as none.
    if (hadHome) {
      setenv("ZORVANE_HOME", oldHome.c_str(), 1);
    } else {
      unsetenv("ZORVANE_HOME");
    }
  }
  std::string settingsPath(const std::string& name) { return home / (".zor/" + name); }

  ScratchDir home;
  bool hadHome = false;
  std::string oldHome;
};

TEST_F(SettingsFile, MissingFilesGiveTheBuiltInDefaultsByteForByte) {
  struct Case {
    const char* name;
    const char* defaultText;
  };
  const Case cases[] = {
      {"sampling.txt", defaultSamplingSettingsText},
      {"tracing.txt", defaultTracingSettingsText},
      {"triggers.txt", defaultTriggersText},
      {"disable_natives.txt", defaultDisableNativesText},
      {"probe_ignored_prefixes.txt", defaultProbeIgnoredPrefixesText},
      {"bci_filter.txt", defaultBciFilterText},
  };
  for (const Case& c : cases) {
    // An empty path argument selects the lookup by name below the home directory. The .zor
    // directory exists but holds no file yet, so the default comes back.
    EXPECT_EQ(str(readSettingsFile(ZString(), c.name, c.defaultText)), c.defaultText) << c.name;
  }
  std::string sampling = defaultSamplingSettingsText;
  EXPECT_EQ(sampling.substr(sampling.size() - 24), "\n\nsampling_period_ms=20\n");
  EXPECT_EQ(std::count(sampling.begin(), sampling.end(), '\n'), 9);
  EXPECT_EQ(std::string(defaultTracingSettingsText).find("walltime=*\nadaptive=true\n"), 0u);
  ZVector<ZString> natives;
  parseListLines(&natives, ZString(defaultDisableNativesText));
  EXPECT_EQ(natives.size, 13);
  EXPECT_EQ(str(natives.get(12)), "com/ibm/oti/vm");
  ZVector<ZString> prefixes;
  parseListLines(&prefixes, ZString(defaultProbeIgnoredPrefixesText));
  EXPECT_EQ(prefixes.size, 21);
  EXPECT_EQ(str(prefixes.get(12)), "+com.ibm.db2.");
  EXPECT_EQ(str(prefixes.get(20)), "org.netbeans.TopSecurityManager");
}

TEST_F(SettingsFile, ExistingFilesWinEvenWhenEmptyAndCrLfReadsAsLf) {
  ScratchDir::writeFile(settingsPath("tracing.txt"), "");
  EXPECT_EQ(str(readSettingsFile(ZString(), "tracing.txt", defaultTracingSettingsText)), "");

  ScratchDir::writeFile(settingsPath("sampling.txt"), "walltime=a.B : c()\r\nsampling_period_ms=5\r\n");
  EXPECT_EQ(str(readSettingsFile(ZString(), "sampling.txt", defaultSamplingSettingsText)),
            "walltime=a.B : c()\nsampling_period_ms=5\n");

  ScratchDir::writeFile(settingsPath("bci_filter.txt"), "x\ry\n");
  EXPECT_EQ(str(readSettingsFile(ZString(), "bci_filter.txt", "")), "x\ry\n") << "a lone CR stays";

  // Longer than one read chunk, with a CR LF across the chunk boundary.
  std::string longText(1023, 'a');
  // The CR lands at offset 1023 and the LF at 1024, so a reader that converts each 1024-byte chunk
  // on its own would miss the pair.
  longText += "\r\nb";
  ScratchDir::writeFile(settingsPath("triggers.txt"), longText);
  EXPECT_EQ(str(readSettingsFile(ZString(), "triggers.txt", "")), std::string(1023, 'a') + "\nb");
}

TEST_F(SettingsFile, ExplicitPathIsUsedUnchanged) {
  std::string explicitPath = home / "mine.txt";
  ScratchDir::writeFile(explicitPath, "walltime=*\n");
  ScratchDir::writeFile(settingsPath("tracing.txt"), "ignored\n");
  EXPECT_EQ(str(readSettingsFile(zs(explicitPath), "tracing.txt", "default")), "walltime=*\n");
  // A missing explicit file leads straight to the default; tracing.txt below the home exists at
  // this point and must not be tried instead.
  EXPECT_EQ(str(readSettingsFile(zs(home / "absent.txt"), "tracing.txt", "default")), "default");
}

TEST_F(SettingsFile, UnreadableOrOddEntriesFallBackToTheDefault) {
  // A directory where the file should be, and a file without read rights.
  LogCapture log;
  mkdir(settingsPath("sampling.txt").c_str(), 0700);
  EXPECT_EQ(str(readSettingsFile(ZString(), "sampling.txt", "fallback")), "fallback");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"warning: settings file not read: " +
                                                     settingsPath("sampling.txt") + ": a directory, not a regular file"});
  // A FIFO does not hold the reader, and a file beyond the bound of the
  // settings texts is not taken in part.
  mkfifo(settingsPath("triggers.txt").c_str(), 0600);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain blocking open would hang the test.
  EXPECT_EQ(str(readSettingsFile(ZString(), "triggers.txt", "fallback")), "fallback");
  ScratchDir::writeFile(settingsPath("bci_filter.txt"), std::string(kSettingsTextLimit + 1, '#'));
  EXPECT_EQ(str(readSettingsFile(ZString(), "bci_filter.txt", "fallback")), "fallback");
  // The bound is inclusive: a text of exactly kSettingsTextLimit bytes is read whole, while one
  // byte more gives the default.
  ScratchDir::writeFile(settingsPath("bci_filter.txt"), std::string(kSettingsTextLimit, '#'));
  EXPECT_EQ(readSettingsFile(ZString(), "bci_filter.txt", "fallback").length, kSettingsTextLimit);
  // Root can read a file whatever its mode bits say, so this check only means something for other
  // users.
  if (geteuid() != 0) {
    ScratchDir::writeFile(settingsPath("tracing.txt"), "secret");
    chmod(settingsPath("tracing.txt").c_str(), 0);
    EXPECT_EQ(str(readSettingsFile(ZString(), "tracing.txt", "fallback")), "fallback");
  }
  EXPECT_THROW(readSettingsFile(ZString(), nullptr, "x"), ZORRuntimeException);
  EXPECT_THROW(readSettingsFile(ZString(), "absent.txt", nullptr), ZORRuntimeException);
}

}  // namespace
