// Chaining of the Brindlecot agent: the agent directories from the library's
// path, the splitting of option texts, and the environment that the process
// and its children get.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/BcAgent.h"
#include "core/CoreTestSupport.h"
#include "foundation/LogCapture.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

// The parts appear in this order in text.
bool inOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    size_t found = text.find(part, at);
    if (found == std::string::npos) {
      ADD_FAILURE() << "missing (in order): " << part << "\n" << text;
      return false;
    }
    // The search goes on after the part just found, so a part listed twice must also appear twice.
    at = found + part.size();
  }
  return true;
}

// A library path, the directory list expected from it, and a piece of text that the log must
// contain. Empty dirs stand for a refused path.
struct DirsCase {
  const char* path;
  const char* dirs;
  const char* logged;
};

// The last directory, 32 or 64, gives way to both, with 32 first wherever the library lies. The
// file name matches in any case and with or without "lib", and backslashes come out as slashes. A
// refused path gives an empty list and a warning with the reason.
TEST(BcAgentDirs, FromTheLibraryPath) {
  const DirsCase cases[] = {
      {"/opt/zor/64/libbrindlecot.so", "/opt/zor/32:/opt/zor/64", "getBcAgentLibraryDirs: result=/opt/zor/32:/opt/zor/64"},
      {"/opt/zor/32/libbrindlecot.so", "/opt/zor/32:/opt/zor/64", "getBcAgentLibraryDirs: result=/opt/zor/32:/opt/zor/64"},
      {"/opt/zor/64/LibBrindleCot.SO", "/opt/zor/32:/opt/zor/64", "result=/opt/zor/32:/opt/zor/64"},
      {"/opt/zor/64/brindlecot.dll", "/opt/zor/32:/opt/zor/64", "result=/opt/zor/32:/opt/zor/64"},
      {"C:\\zor\\64\\Brindlecot.DLL", "C:/zor/32:C:/zor/64", "result=C:/zor/32:C:/zor/64"},
      {"/opt/zor/libbrindlecot.so", "",
       "warning: getBcAgentLibraryDirs: directory name ends with neither 32 nor 64: /opt/zor"},
      {"/opt/zor/64/libzoragent.so", "", "warning: getBcAgentLibraryDirs: unexpected file name: /opt/zor/64/libzoragent.so"},
      {"/opt/zor/64/xlibbrindlecot.so", "", "unexpected file name: /opt/zor/64/xlibbrindlecot.so"},
      {"", "", "warning: getBcAgentLibraryDirs: empty path returned from getAgentLibraryPath()"},
  };
  for (const DirsCase& c : cases) {
    // Each row has its own capture, so a line logged for an earlier path cannot satisfy this one.
    LogCapture log;
    EXPECT_EQ(str(bcAgentLibraryDirsOf(ZString(c.path))), c.dirs) << c.path;
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.path << "\n" << log.text();
  }
}

TEST(BcAgentDirs, TheTestLibraryItselfDoesNotChain) {
  LogCapture log;
  EXPECT_EQ(str(getBcAgentLibraryDirs()), "");
  EXPECT_NE(log.text().find("unexpected file name: "), std::string::npos) << log.text();
}

// White space splits only outside quotes, and the quotes stay in the token. Inside one kind of
// quote the other kind is plain text, and a quote left open runs to the end of the text.
TEST(SplitCommandLine, QuotesAndWhiteSpace) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"-Xmx1g  -Dx=1", {"-Xmx1g", "-Dx=1"}},
      {"\"-Dname=a b\" c", {"\"-Dname=a b\"", "c"}},
      {"-Da=\"x 'y\" z", {"-Da=\"x 'y\"", "z"}},
      {"'q \"r' s", {"'q \"r'", "s"}},
      {"a\"b c\"d\te\nf", {"a\"b c\"d", "e", "f"}},
      {"\"open quote", {"\"open quote"}},
  };
  for (const auto& [text, expected] : cases) {
    ZVector<ZString> tokens;
    splitCommandLine(ZString(text), tokens);
    std::vector<std::string> got;
    for (i32 i = 0; i < tokens.size; i++) got.push_back(str(tokens.get(i)));
    EXPECT_EQ(got, expected) << text;
  }
}

// Sets environment variables for one test and puts the old values back.
class EnvironmentGuard {
 public:
  // A null value removes the variable. Only the first call for a name saves the old value; a later
  // one would otherwise save what the test itself had set.
  void set(const char* name, const char* value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = getenv(name);
      // An empty optional records that the variable was unset, which is not the same as set to
      // empty text. The text is copied because setenv may invalidate the pointer from getenv.
      saved_[name] = old == nullptr ? std::optional<std::string>() : std::optional<std::string>(old);
    }
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The marker keeps an unset variable apart from an empty one, which some tests below expect.
std::string env(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? std::string("<unset>") : std::string(value);
}

// Names and values alternate in this list, and it is empty when the agent does not chain.
std::vector<std::string> envPairs() {
  ZVector<ZString> pairs;
  bcEnvKeysAndValues(pairs);
  std::vector<std::string> out;
  for (i32 i = 0; i < pairs.size; i++) out.push_back(str(pairs.get(i)));
  return out;
}

// The tests set their variables first, then call installedAt, then the functions under test.
// LD_LIBRARY_PATH is extended once per installedAt, so a test that changes it must call that
// again.
class BcAgentEnvironment : public ::testing::Test {
 protected:
  void SetUp() override {
    savedOptionText = ourOptions.optionText;
    ourOptions.optionText = ZString("_no_java_version_check,logdir=/l");
  }
  void TearDown() override {
    ourOptions.optionText = savedOptionText;
    // The path is global state and outlives the fixture, so the one given by installedAt must not
    // stay for later tests.
    resetBcAgentEnvironment(nullptr);
  }
  void installedAt(const char* path) {
    ZString p(path);
    resetBcAgentEnvironment(&p);
  }
  // Destroyed after TearDown, also when an ASSERT ends the test early, so the old variables come
  // back either way.
  EnvironmentGuard environment;
  ZString savedOptionText;
};

// The old value holds two Brindlecot tokens, one a quoted path with a space and one a plain name.
// Both go, and the new token comes before the options that remain.
TEST_F(BcAgentEnvironment, AgentTokenReplacesTheOldBrindlecotTokens) {
  LogCapture log;
  environment.set("JAVA_TOOL_OPTIONS", "-Xmx64m -agentpath:\"/old dir/64/libbrindlecot.so=x\" -agentlib:brindlecot=y");
  environment.set("LD_LIBRARY_PATH", "/usr/lib/x");
  installedAt("/base/64/libbrindlecot.so");

  const std::string token = "\"-agentlib:brindlecot=_no_java_version_check,logdir=/l\"";
  EXPECT_EQ(str(bcAgentOption()), token);
  setJavaToolOptionsWithAgent();
  EXPECT_EQ(env("JAVA_TOOL_OPTIONS"), token + " -Xmx64m");
  EXPECT_EQ(env("LD_LIBRARY_PATH"), "/base/32:/base/64:/usr/lib/x");
  // The pairs carry only the agent's own part: no /usr/lib/x and no -Xmx64m from the old values.
  EXPECT_EQ(envPairs(), (std::vector<std::string>{"LD_LIBRARY_PATH", "/base/32:/base/64", "JAVA_TOOL_OPTIONS", token}));
  setJavaToolOptionsWithoutAgent();
  EXPECT_EQ(env("JAVA_TOOL_OPTIONS"), "-Xmx64m");
  EXPECT_EQ(env("LD_LIBRARY_PATH"), "/base/32:/base/64:/usr/lib/x") << "prepared once";
  EXPECT_TRUE(inOrder(log.text(), {"getBcAgentLibraryDirs: result=/base/32:/base/64",
                                   "LD_LIBRARY_PATH old value: /usr/lib/x",
                                   "z_setenv: LD_LIBRARY_PATH=/base/32:/base/64:/usr/lib/x",
                                   "z_setenv: JAVA_TOOL_OPTIONS=" + token + " -Xmx64m",
                                   "z_setenv: JAVA_TOOL_OPTIONS=-Xmx64m"}));
}

// A JAVA_TOOL_OPTIONS token as the JVM reads it: parts between single or
// double quotes are taken as they are, the quotes dropped; no escapes.
std::string asTheJvmReadsIt(const std::string& token) {
  std::string out;
  char quote = 0;
  for (char c : token) {
    // Only the kind of quote that opened a part closes it: "a"'"'"b" reads as a"b.
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        out += c;
      }
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else {
      out += c;
    }
  }
  // An open quote yields a text that no row expects, so the comparison fails.
  return quote == 0 ? out : "<unmatched quote>";
}

// Options with double and single quotes: the token gives a child JVM the very
// same options, stays one token for the splitting, and is recognised and
// replaced by a child that chains in its turn.
TEST_F(BcAgentEnvironment, QuotesInTheOptionsReachTheChildAsTheyAre) {
  // A double quote in the options ends the outer quotes, stands between single quotes, and the
  // outer quotes open again: q"uote becomes q"'"'"uote. A single quote needs no change, since it
  // is plain text between double quotes.
  const struct {
    const char* options;
    const char* token;
  } rows[] = {
      {"sessionname=q\"uote", "\"-agentlib:brindlecot=sessionname=q\"'\"'\"uote\""},
      {"sessionname=it's", "\"-agentlib:brindlecot=sessionname=it's\""},
      {"a=\"\",b='x y'", "\"-agentlib:brindlecot=a=\"'\"'\"\"'\"'\",b='x y'\""},
      {"end\"", "\"-agentlib:brindlecot=end\"'\"'\"\""},
  };
  for (const auto& r : rows) {
    ourOptions.optionText = ZString(r.options);
    environment.set("JAVA_TOOL_OPTIONS", "-Xmx64m");
    installedAt("/base/64/libbrindlecot.so");
    EXPECT_EQ(str(bcAgentOption()), r.token) << r.options;
    // This checks the table itself: an expected token that reads back as other options would prove
    // nothing.
    EXPECT_EQ(asTheJvmReadsIt(r.token), std::string("-agentlib:brindlecot=") + r.options);
    setJavaToolOptionsWithAgent();
    const std::string withAgent = env("JAVA_TOOL_OPTIONS");
    ZVector<ZString> tokens;
    splitCommandLine(ZString(withAgent.c_str()), tokens);
    // A wrong count ends the test here, before get(0) relies on a token being there.
    ASSERT_EQ(tokens.size, 2) << withAgent;
    EXPECT_EQ(str(tokens.get(0)), r.token);
    // The child, chaining again, keeps only the other options.
    installedAt("/base/64/libbrindlecot.so");
    // The variable still holds the token set above, as a child would inherit it. Unless it is
    // matched as a whole, pieces of it would stay beside -Xmx64m.
    setJavaToolOptionsWithoutAgent();
    EXPECT_EQ(env("JAVA_TOOL_OPTIONS"), "-Xmx64m") << r.options;
  }
}

// Directories that the path already holds are not added a second time, and their place behind /a
// is kept.
TEST_F(BcAgentEnvironment, LibraryPathAlreadyHoldingTheDirectoriesOrEmpty) {
  environment.set("JAVA_TOOL_OPTIONS", nullptr);
  environment.set("LD_LIBRARY_PATH", "/a:/base/32:/base/64");
  installedAt("/base/32/libbrindlecot.so");
  setJavaToolOptionsWithoutAgent();
  EXPECT_EQ(env("LD_LIBRARY_PATH"), "/a:/base/32:/base/64");
  EXPECT_EQ(env("JAVA_TOOL_OPTIONS"), "");

  // No empty entry (the current directory) after the agent directories.
  environment.set("LD_LIBRARY_PATH", nullptr);
  installedAt("/base/32/libbrindlecot.so");
  setJavaToolOptionsWithAgent();
  EXPECT_EQ(env("LD_LIBRARY_PATH"), "/base/32:/base/64");
  // The space after the token stays even when no other options follow.
  EXPECT_EQ(env("JAVA_TOOL_OPTIONS"), "\"-agentlib:brindlecot=_no_java_version_check,logdir=/l\" ");
}

// Without agent directories both functions leave the two variables as they are, whichever is
// called first, and a warning is logged.
TEST_F(BcAgentEnvironment, UnderAnotherNameNothingChanges) {
  LogCapture log;
  environment.set("JAVA_TOOL_OPTIONS", "-Xss2m");
  environment.set("LD_LIBRARY_PATH", "/usr/lib/x");
  installedAt("/base/64/libzoragent.so");
  setJavaToolOptionsWithoutAgent();
  setJavaToolOptionsWithAgent();
  EXPECT_EQ(env("JAVA_TOOL_OPTIONS"), "-Xss2m");
  EXPECT_EQ(env("LD_LIBRARY_PATH"), "/usr/lib/x");
  EXPECT_TRUE(envPairs().empty());
  EXPECT_NE(log.text().find("warning: JAVA_TOOL_OPTIONS will not be set: agent directories were not specified and "
                            "could not be obtained"),
            std::string::npos);
  // Setting a variable to the value it already had would pass the checks above, so the log must
  // show that nothing was set.
  EXPECT_EQ(log.text().find("z_setenv"), std::string::npos) << log.text();
}

}  // namespace
