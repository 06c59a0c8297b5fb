/*
 * Derives the <base>/32 and <base>/64 directories from the library's own file path, and from them
 * builds the environment through which child JVMs load the same agent. Control runs through
 * prepareBcAgentEnvironment: the setters and bcEnvKeysAndValues call it first, then treat an empty
 * agentDirs as "does not chain" and change nothing. The results stay in one process-wide state,
 * which is filled once and emptied again only by resetBcAgentEnvironment. Changes go into this
 * process's own environment, so a child has to be started after them to inherit them.
 */
#include "core/BcAgent.h"

#include <cctype>
#include <cstring>
#include <mutex>

#include "foundation/AgentLog.h"
#include "foundation/WinEnv.h"
#include "foundation/WinSystem.h"
#include "state/JavaGlobals.h"
#include "state/OptionParser.h"
#include "state/Options.h"

namespace {

// Where a child JVM looks for "-agentlib:brindlecot" on this platform.
constexpr const char* kLibraryPathVariable = "LD_LIBRARY_PATH";
constexpr const char* kToolOptionsVariable = "JAVA_TOOL_OPTIONS";
constexpr char kPathListSeparator = ':';

// Process-wide, never destroyed.
struct BcAgentState {
  std::mutex lock;
  bool prepared = false;
  ZString agentDirs;
  ZString javaToolOptions;
  // Kept apart from libraryPath so that a given empty path still counts as given and ends in the
  // empty-path warning.
  bool libraryPathGiven = false;
  ZString libraryPath;
};

BcAgentState& state() {
  static BcAgentState* s = new BcAgentState();
  return *s;
}

bool endsWithIgnoringCase(const ZString& text, const char* suffix) {
  i32 n = static_cast<i32>(strlen(suffix));
  // Without this test a text shorter than the suffix would make the comparison start before its
  // first character.
  if (text.length < n) return false;
  return strncasecmp(text.text + text.length - n, suffix, static_cast<size_t>(n)) == 0;
}

// Any of the library file names under which the agent chains, with the '/'
// in front; the length of the matching one, or 0.
i32 chainingFileNameLength(const ZString& path) {
  for (const char* name : {"/libbrindlecot.so", "/brindlecot.dll"}) {
    if (endsWithIgnoringCase(path, name)) return static_cast<i32>(strlen(name));
  }
  return 0;
}

// Both parts are required, so an option that merely mentions the name, such as -Dx=brindlecot,
// stays among the other options.
bool loadsBcAgent(const ZString& token) {
  return containsText(token, "brindlecot") && (containsText(token, "-agentlib") || containsText(token, "-agentpath"));
}

}  // namespace

ZString bcAgentLibraryDirsOf(const ZString& libraryPath) {
  if (libraryPath.length == 0) {
    logMessage("warning: getBcAgentLibraryDirs: empty path returned from getAgentLibraryPath()");
    return ZString();
  }
  ZString path = libraryPath.replace(ZString("\\"), ZString("/"));
  i32 nameLength = chainingFileNameLength(path);
  if (nameLength == 0) {
    logMessage(ZString("warning: getBcAgentLibraryDirs: unexpected file name: ") + path);
    return ZString();
  }
  // For "/opt/bc/64/libbrindlecot.so" (27 characters, 17 of them matched) this leaves
  // "/opt/bc/64"; the branches below then give "/opt/bc/32:/opt/bc/64".
  ZString dir = path.substring(0, path.length - nameLength);
  ZString dir32;
  ZString dir64;
  if (dir.endsWith(ZString("/32"))) {
    dir32 = dir;
    dir64 = dir.substring(0, dir.length - 3) + "/64";
  } else if (dir.endsWith(ZString("/64"))) {
    dir64 = dir;
    dir32 = dir.substring(0, dir.length - 3) + "/32";
  } else {
    logMessage(ZString("warning: getBcAgentLibraryDirs: directory name ends with neither 32 nor 64: ") + dir);
    return ZString();
  }
  ZString result = dir32;
  result.append(kPathListSeparator);
  result.append(dir64);
  logMessage(ZString("getBcAgentLibraryDirs: result=") + result);
  return result;
}

ZString getBcAgentLibraryDirs() {
  return bcAgentLibraryDirsOf(getAgentLibraryPath());
}

void prepareBcAgentEnvironment() {
  BcAgentState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.prepared) return;
  // Set before the work, so a failed derivation is remembered too: later callers find agentDirs
  // empty and the warning is not logged again.
  s.prepared = true;
  s.agentDirs = s.libraryPathGiven ? bcAgentLibraryDirsOf(s.libraryPath) : getBcAgentLibraryDirs();
  if (s.agentDirs.length == 0) {
    logMessage(
        "warning: JAVA_TOOL_OPTIONS will not be set: agent directories were not specified and could not be "
        "obtained");
    return;
  }
  ZVector<ZString> tokens;
  splitCommandLine(getEnvironmentVariable(kToolOptionsVariable), tokens);
  ZString rest;
  for (i32 i = 0; i < tokens.size; i++) {
    if (!loadsBcAgent(tokens.get(i))) rest.appendWithSeparator(tokens.get(i), ' ');
  }
  s.javaToolOptions = rest;

  ZString old = getEnvironmentVariable(kLibraryPathVariable);
  logMessage(ZString(kLibraryPathVariable) + " old value: " + old);
  // A JVM started by a chained parent inherits the directories already; this test keeps the
  // variable from growing with each generation.
  if (!containsText(old, s.agentDirs.text)) {
    // No separator after the directories when there was nothing before:
    // an empty entry would stand for the current directory.
    ZString value = s.agentDirs;
    if (old.length > 0) {
      value.append(kPathListSeparator);
      value.append(old);
    }
    z_setenv(kLibraryPathVariable, value.text);
  }
}

ZString bcAgentOption() {
  ZString option("\"-agentlib:brindlecot=");
  const ZString& options = ourOptions.optionText;
  for (i32 i = 0; i < options.length; i++) {
    // The options a"b come out as "-agentlib:brindlecot=a"'"'"b".
    if (options.text[i] == '"') {
      option.append("\"'\"'\"");
    } else {
      option.append(options.text[i]);
    }
  }
  option.append('"');
  return option;
}

void setJavaToolOptionsWithAgent() {
  prepareBcAgentEnvironment();
  // Read without the lock: once prepared, the fields change only in resetBcAgentEnvironment, which
  // must therefore not run beside this.
  if (state().agentDirs.length == 0) return;
  ZString value = bcAgentOption() + " " + state().javaToolOptions;
  z_setenv(kToolOptionsVariable, value.text);
}

void setJavaToolOptionsWithoutAgent() {
  prepareBcAgentEnvironment();
  if (state().agentDirs.length == 0) return;
  z_setenv(kToolOptionsVariable, state().javaToolOptions.text);
}

void bcEnvKeysAndValues(ZVector<ZString>& out) {
  prepareBcAgentEnvironment();
  if (state().agentDirs.length == 0) return;
  out.add(ZString(kLibraryPathVariable));
  out.add(state().agentDirs);
  out.add(ZString(kToolOptionsVariable));
  out.add(bcAgentOption());
}

// -Xmx1g "-Da=b c" gives two tokens, the second with its quotes. A quote that is never closed
// takes the rest of the text into the last token.
void splitCommandLine(const ZString& text, ZVector<ZString>& tokens) {
  ZString token;
  char quote = 0;
  for (i32 i = 0; i < text.length; i++) {
    char c = text.text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      token.append(c);
    } else if (c == '"' || c == '\'') {
      quote = c;
      token.append(c);
    } else if (isspace(static_cast<unsigned char>(c))) {
      if (token.length > 0) tokens.add(token);
      token = ZString();
    } else {
      token.append(c);
    }
  }
  if (token.length > 0) tokens.add(token);
}

// Environment variables already set stay as they are, so the next preparation starts from the
// changed values.
void resetBcAgentEnvironment(const ZString* libraryPath) {
  BcAgentState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.prepared = false;
  s.agentDirs = ZString();
  s.javaToolOptions = ZString();
  s.libraryPathGiven = libraryPath != nullptr;
  s.libraryPath = libraryPath != nullptr ? *libraryPath : ZString();
}
