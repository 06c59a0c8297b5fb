/*
 * Derives a readable session name by scanning a command line from left to right. Options and their
 * separate values are skipped until the first remaining argument, which is taken as the jar or
 * main class and then shortened or mapped to a fixed name. The same function is registered with
 * the log while the library loads. A separate helper expands environment references in braces.
 */
#include "state/SessionName.h"

#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/WinEnv.h"
#include "state/OptionParser.h"

#include <cstring>

namespace {

constexpr const char* kLauncherNames[] = {"java", "java.exe", "javaw", "javaw.exe"};

// Options whose value is the next argument. The launcher also knows the long
// form "--class-path" of "-cp".
constexpr const char* kOptionsWithValue[] = {"-cp",           "-classpath", "--class-path",
                                             "--module-path", "-p",         "--upgrade-module-path"};

constexpr const char* kIdeLauncherClasses[] = {"com.intellij.rt.execution.application.AppMain",
                                               "com.intellij.rt.execution.application.AppMainV2"};

struct KnownServer {
  const char* mainClass;
  const char* name;
};
constexpr KnownServer kKnownServers[] = {
    {"com.sun.enterprise.glassfish.bootstrap.ASMain", "GlassFish"},
    {"org.apache.catalina.startup.Bootstrap", "Tomcat"},
    {"org.eclipse.jetty.start.Main", "Jetty"},
};

bool isOneOf(const ZString& text, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; i++) {
    if (text == ZString(names[i])) return true;
  }
  return false;
}

// Deduces the table's length from its type, so a name can be added to a table without adjusting a
// count.
template <size_t N>
bool isOneOf(const ZString& text, const char* const (&names)[N]) {
  return isOneOf(text, names, N);
}

// An option that takes the following argument as its value. The long forms
// may carry the value themselves ("--add-opens=a=b", "--class-path=x.jar"),
// and then the next argument is not theirs.
bool takesNextArgument(const ZString& arg) {
  // The "--add" prefix covers the whole family: "--add-opens" followed by "a=b" uses up two
  // arguments, while "--add-opens=a=b" contains "=" and uses up one.
  bool candidate = isOneOf(arg, kOptionsWithValue) || arg.startsWith("--add");
  if (!candidate) return false;
  if (arg.startsWith("--") && containsText(arg, "=")) return false;
  return true;
}

}  // namespace

ZString jarNameStem(const ZString& fileName, const ZString& suffix) {
  if (suffix.length > fileName.length) return fileName;
  ZString lowerName = fileName;
  ZString lowerSuffix = suffix;
  toLowerCase(lowerName);
  toLowerCase(lowerSuffix);
  if (!lowerName.endsWith(lowerSuffix)) return fileName;
  // Cuts the original rather than the lower-cased copy, so "MyApp.JAR" with ".jar" gives "MyApp".
  return fileName.substring(0, fileName.length - suffix.length);
}

ZString sessionNameFromCommandLine(const ZVector<ZString>* args, bool forOwnProcess) {
  if (args == nullptr) assertionFailed("assertion failed: value is NULL", "SessionName", 41);
  if (args->size == 0) return ZString("unknown");

  ZString executable = fileNameOf(args->get(0));
  ZString launcher = executable;
  toLowerCase(launcher);
  // Any other executable, such as a native launcher, names the session itself, in its original
  // case.
  if (!isOneOf(launcher, kLauncherNames)) return executable;

  bool ideLauncherSkipped = false;
  i32 count = args->size;
  for (i32 i = 1; i < count; i++) {
    const ZString& a = args->get(i);
    if (takesNextArgument(a)) {
      // Together with the loop's own increment this steps over the value, which would otherwise be
      // taken for the main class.
      i++;
      continue;
    }
    // The IDE's wrapper class comes before the real main class, so the first one met is passed
    // over; a second would be used as the name.
    if (!ideLauncherSkipped && isOneOf(a, kIdeLauncherClasses)) {
      ideLauncherSkipped = true;
      continue;
    }
    // "-jar" is skipped here like any other option; the next round recognises the jar by looking
    // back one argument.
    if (a.length == 0 || a.startsWith("-")) continue;

    ZString c = fileNameOf(a);
    bool own;
    ZString name;
    if (args->get(i - 1) == ZString("-jar")) {
      own = c == ZString("zorvane.jar");
      name = jarNameStem(c, ZString(".jar"));
    } else {
      for (const KnownServer& server : kKnownServers) {
        if (containsText(c, server.mainClass)) return ZString(server.name);
      }
      own = c == ZString("com.zorvane.Main");
      // "org.example.Main" becomes "Main".
      name = c.afterLast('.');
    }
    if (own && forOwnProcess) {
      for (i32 j = i + 1; j < count; j++) {
        if (args->get(j) == ZString("-sharing")) return ZString("profiler-shsrv");
      }
      return ZString("profiler-ui");
    }
    return name;
  }
  return executable;
}

namespace {
// The log names its files after the session: it takes these rules from here
// when the library loads.
[[maybe_unused]] const bool kLogRulesSet = (setSessionNameRules(&sessionNameFromCommandLine), true);
}  // namespace

// Copies the text between references and replaces each one in a single pass; inserted values are
// not scanned again, so braces inside them stay. A "{" without a later "}" ends the scan and is
// kept literally: "a{b" stays "a{b".
ZString expandEnvironmentReferences(const ZString& text) {
  ZString result;
  i32 p = 0;
  i32 length = text.length;
  const char* chars = text.text;
  while (true) {
    i32 open = -1;
    for (i32 i = p; i < length; i++) {
      if (chars[i] == '{') {
        open = i;
        break;
      }
    }
    if (open < 0) break;
    i32 close = -1;
    for (i32 i = open + 1; i < length; i++) {
      if (chars[i] == '}') {
        close = i;
        break;
      }
    }
    if (close < 0) break;
    result.append(text.substring(p, open));
    result.append(getEnvironmentVariable(text.substring(open + 1, close).text));
    p = close + 1;
  }
  result.append(text.substring(p));
  return result;
}
