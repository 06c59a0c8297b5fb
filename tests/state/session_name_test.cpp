/*
 * Checks how a session name is derived from a Java command line, how a jar file name loses its
 * suffix, and how references in braces are replaced from the environment. Most command lines go
 * through one table: each row is split into arguments, passed to sessionNameFromCommandLine and
 * compared with the expected name. Inputs the splitter cannot produce, such as an empty argument
 * or a null list, have their own tests. The environment test changes variables of the whole
 * process and leaves two of them set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "core/CoreTestSupport.h"
#include "foundation/Fatal.h"
#include "foundation/LogCapture.h"
#include "state/SessionName.h"

namespace {

// Splits a command line at blanks (the examples hold no quoted blanks).
ZVector<ZString> words(const std::string& commandLine) {
  ZVector<ZString> args;
  // Extraction skips runs of blanks, so this helper never yields an empty argument.
  std::istringstream in(commandLine);
  std::string word;
  while (in >> word) args.add(zs(word));
  return args;
}

struct NameCase {
  const char* commandLine;
  // Selects the special names for the profiler's own processes: "java -jar zorvane.jar" gives
  // "zorvane" when false, whereas the same jar gives "profiler-ui" when true.
  bool forOwnProcess;
  const char* expected;
};

TEST(SessionName, RealCommandLines) {
  const NameCase cases[] = {
      // The documented examples.
      {R"(C:\jdk\bin\java.exe -Xmx1g -cp lib\a.jar com.example.Server start)", true, "Server"},
      {R"(java -jar C:\apps\Billing.jar)", true, "Billing"},
      {R"(java -Dcatalina.home=C:\tc org.apache.catalina.startup.Bootstrap start)", true, "Tomcat"},
      {R"(javaw -jar C:\p\lib\zorvane.jar -sharing)", true, "profiler-shsrv"},
      {"java -version", true, "java"},
      {"myapp.exe -x", true, "myapp.exe"},
      // Unix launchers and paths.
      {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java -Xss2m -classpath /opt/a:/opt/b org.acme.Main", true, "Main"},
      {"/usr/bin/java -jar /srv/app/Orders-Service.JAR --port 80", true, "Orders-Service"},
      {"/opt/jdk/bin/JAVA.EXE Foo", true, "Foo"},
      {"/usr/bin/gradle build", true, "gradle"},
      {"java", true, "java"},
      {"java -cp x.jar -jar", true, "java"},
      // Option values are skipped, whatever they look like.
      {"java -p mods --module-path m2 --upgrade-module-path u --add-modules java.se app.Main", true, "Main"},
      {"java --add-opens java.base/java.lang=ALL-UNNAMED -cp a.jar x.y.Z", true, "Z"},
      // The launcher's long form of -cp.
      {"java --class-path app.jar com.acme.Main", true, "Main"},
      {"java --class-path app.jar -jar tool.jar", true, "tool"},
      // Long options that carry their value after "=" keep the next argument.
      {"java --add-opens=java.base/java.lang=ALL-UNNAMED com.acme.Service", true, "Service"},
      {"java --class-path=app.jar com.acme.Main", true, "Main"},
      // Known servers (a substring of the main class).
      {"java com.sun.enterprise.glassfish.bootstrap.ASMain -domain d", true, "GlassFish"},
      {"java -cp start.jar org.eclipse.jetty.start.Main", true, "Jetty"},
      // IDE launcher classes are skipped once.
      {"java com.intellij.rt.execution.application.AppMain com.acme.App", true, "App"},
      {"java com.intellij.rt.execution.application.AppMainV2 com.intellij.rt.execution.application.AppMain", true,
       "AppMain"},
      // The profiler's own user interface.
      {"java -jar /opt/zv/bin/zorvane.jar", true, "profiler-ui"},
      {"java com.zorvane.Main", true, "profiler-ui"},
      {"java com.zorvane.Main -x -sharing", true, "profiler-shsrv"},
      // ... named like any other program by the tools.
      {"java -jar zorvane.jar", false, "zorvane"},
      {"java com.zorvane.Main -sharing", false, "Main"},
      {"javaw.exe MainWithoutPackage", false, "MainWithoutPackage"},
  };
  for (const NameCase& c : cases) {
    // The list is rebuilt for each row because the function gets a pointer to it; no row can
    // depend on what an earlier call did to its arguments.
    ZVector<ZString> args = words(c.commandLine);
    EXPECT_EQ(str(sessionNameFromCommandLine(&args, c.forOwnProcess)), c.expected) << c.commandLine;
  }
}

TEST(SessionName, EmptyArgumentsAndEmptyList) {
  ZVector<ZString> none;
  EXPECT_EQ(str(sessionNameFromCommandLine(&none, true)), "unknown");
  // The empty string must be passed over, not taken for the main class; -ea takes no value, so
  // demo.Main is still found.
  ZVector<ZString> args = argList({"java", "", "-ea", "demo.Main"});
  EXPECT_EQ(str(sessionNameFromCommandLine(&args, true)), "Main");
}

TEST(SessionName, NullArgumentListIsFatal) {
  LogCapture log;
  // Null differs from an empty list, which yields "unknown" above.
  EXPECT_THROW(sessionNameFromCommandLine(nullptr, true), ZORRuntimeException);
}

TEST(SessionName, JarNameStem) {
  // The suffix matches in any case, but the stem keeps its own case.
  EXPECT_EQ(str(jarNameStem(ZString("APP.JAR"), ZString(".jar"))), "APP");
  EXPECT_EQ(str(jarNameStem(ZString("app.jar"), ZString(".jar"))), "app");
  EXPECT_EQ(str(jarNameStem(ZString("app.war"), ZString(".jar"))), "app.war");
  EXPECT_EQ(str(jarNameStem(ZString(".jar"), ZString(".jar"))), "");
  // Shorter than the suffix, so a comparison of the tail must check the length first.
  EXPECT_EQ(str(jarNameStem(ZString("ar"), ZString(".jar"))), "ar");
}

TEST(SessionName, ExpandEnvironmentReferences) {
  // The final 1 overwrites an inherited value, and the unsetenv below likewise makes the result
  // independent of the caller's environment.
  setenv("ZOR_TEST_USER", "alice", 1);
  unsetenv("ZOR_TEST_UNSET");
  // A reference runs from an opening brace to the next closing one. In "{a{ZOR_TEST_USER}" the
  // name is therefore "a{ZOR_TEST_USER", which is not set, and the result is empty. Unpaired
  // braces stay as text.
  struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Server-{ZOR_TEST_USER}", "Server-alice"},
      {"Server-{ZOR_TEST_UNSET}", "Server-"},
      {"{ZOR_TEST_UNSET}", ""},
      {"a{b", "a{b"},
      {"{ZOR_TEST_USER}{ZOR_TEST_USER}", "alicealice"},
      {"x{}y", "xy"},
      {"}{ZOR_TEST_USER}}", "}alice}"},
      {"{a{ZOR_TEST_USER}", ""},
      {"plain", "plain"},
  };
  for (auto& c : cases) EXPECT_EQ(str(expandEnvironmentReferences(ZString(c.text))), c.expected) << c.text;

  // Values are not scanned again.
  setenv("ZOR_TEST_BRACES", "{ZOR_TEST_USER}", 1);
  // A second pass would turn this result into "alice", and a value that names its own variable
  // could expand without end.
  EXPECT_EQ(str(expandEnvironmentReferences(ZString("{ZOR_TEST_BRACES}"))), "{ZOR_TEST_USER}");
}

}  // namespace
