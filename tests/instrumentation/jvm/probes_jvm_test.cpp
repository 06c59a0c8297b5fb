// Probes in a real JVM (-Xverify:all -Xcheck:jni): start-up probes read from
// a probe class directory and a jar, the run-time registration natives with
// their log lines, the built-in probes of the default start, and a catch-all
// probe over two real libraries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TransformJvmSupport.h"

namespace zortest {
namespace {

// Starts a fresh JVM for each run, lets a Java test program act on probes, and judges the run by
// what the program printed and by the log the agent left in a temporary directory. Most runs go
// through runWithAgent, which puts these check options in front. Output is compared as whole text
// where it is fixed, and as key and value facts where counts may vary. The log is read after the
// JVM has ended, so the TempDir must outlive the checks on it.
const std::vector<std::string> kJvmChecks = {"-Xverify:all", "-Xcheck:jni"};

std::string probeClasses() { return ZOR_TEST_PROBE_CLASSES; }

// Builds the command line in the order java needs: JVM options first, then the agent, then
// program, which begins with further JVM options such as -cp and goes on to the main class and its
// arguments. Anything placed after the main class would reach the program instead of the JVM.
RunResult runWithAgent(const std::string& options, const std::vector<std::string>& program,
                       const std::vector<std::string>& more = {}) {
    std::vector<std::string> argv = {javaExe()};
    argv.insert(argv.end(), kJvmChecks.begin(), kJvmChecks.end());
    argv.insert(argv.end(), more.begin(), more.end());
    // Empty options leave the agent out altogether, which gives the baseline run that the
    // catch-all test compares with.
    if (!options.empty()) argv.push_back(agentArg(options));
    argv.insert(argv.end(), program.begin(), program.end());
    return run(argv, {}, kHungSeconds);
}

// Problems that must never be in an agent log of these runs.
void expectCleanLog(const std::string& log) {
    // An empty log would pass every check below, as they only look for text that must be absent.
    // The ASSERT leaves just this helper; the calling test goes on.
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(contains(log, "exception caught")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "error at ")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "Error: ")) << log.substr(0, 4000);
    EXPECT_FALSE(contains(log, "not instrumented by probe")) << log.substr(0, 4000);
}

// The callbacks of every test probe as the targets' run prints them.
const char* const kStartupOutput = R"(probe: exit add a=2 returned=5 thrown=null entered=1002 timeOk=true
call add(2, 3) = 5
probe: ctor enter (int)
probe: ctor this ProbeTargets
probe: ctor exit (int) thrown=null
probe: enter greet this=ProbeTargets who=world times=7 all=[world, 7] sig=(Ljava/lang/String;J)Ljava/lang/String; types=(java.lang.String, long) class=com.zorvane.testprogs.ProbeTargets
call greet(world, 7) = hello world x7
probe: exit fail a=0 returned=null thrown=java.lang.IllegalStateException: boom entered=1000 timeOk=true
call fail(boom) threw java.lang.IllegalStateException: boom
probe: twice returned 8
call twice(4) = 1008
call risky(ok) = fine ok
call risky() = recovered from empty
call riskyInt(1) = 2
probe: discarded in riskyInt: below zero
call riskyInt(-1) = 0
call describe(box, 3) = changed-box#43
probe: convert s=-7 sAsLong=-7 f=1.5 z=0 str=null l=0.0 missing=null strAsObject=text boxed=1.5
call convert = done
probe: pick 1 -> one
call pick(1) = one
probe: pick 9 -> many
call pick(9) = many
probe: ctor enter ()
probe: ctor enter (int)
probe: ctor this ProbeTargets
probe: ctor exit (int) thrown=null
probe: ctor exit () thrown=null
call new ProbeTargets() = 5
probe: ctor enter (java.lang.String)
probe: ctor enter (int)
probe: ctor this ProbeTargets
probe: ctor exit (int) thrown=null
probe: ctor enter (int)
probe: ctor this ProbeTargets
probe: ctor exit (int) thrown=null
probe: ctor exit (java.lang.String) thrown=null
call new ProbeTargets(abc) = 4
probe: ctor enter (int)
probe: ctor this ProbeTargets
probe: ctor exit (int) thrown=java.lang.IllegalArgumentException: negative -1
probe: ctor this threw negative -1
call new ProbeTargets(-1) threw java.lang.IllegalArgumentException: negative -1
probe: runnable Task.run
probe: runnable SubTask.runLater
call Task.run = done
)";

// Each name becomes one probe_on option, and kStartupOutput holds the effects of them together.
// Leaving one out breaks the exact comparison: without ReturnReplace, twice(4) prints 8 and not
// 1008.
const char* const kTestProbes[] = {"EnterKinds",   "ExitKinds",   "ReturnReplace", "Discard",
                                   "DiscardVoid",  "OutParams",   "Conversions",   "Constructors",
                                   "ConstructorsThis", "RunnableProbe", "Switches"};

// The same expected text serves both rounds, so a probe read from the jar must act exactly as one
// read from the class directory.
TEST(ProbesJvm, StartupProbesFromADirectoryAndAJarPrintTheCallbacksValues) {
    std::string probes;
    // Each piece brings its own leading comma, so the string can be appended straight to the
    // probeclasspath value.
    for (const char* p : kTestProbes) probes += std::string(",probe_on=com.zorvane.testprobes.") + p;
    const std::vector<std::string> program = {"-cp", programsClassPath(), "com.zorvane.testprogs.ProbeTargets"};
    for (const std::string& path : {probeClasses(), std::string(ZOR_TEST_PROBE_JAR)}) {
        TempDir dir;
        const RunResult r = runWithAgent(agentOptions(dir.path, "probeclasspath=" + path + probes), program);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The whole text is compared, so a callback that runs twice, runs in another order or sees
        // another value fails here, as does any stray line on stdout.
        EXPECT_EQ(r.out, kStartupOutput) << path;
        EXPECT_EQ(r.err, "");
        const std::string log = agentLog(dir.path);
        expectCleanLog(log);
        EXPECT_TRUE(inOrder(log, {"Successfully registered probes: ", "\n  Registered: .Threads",
                                  "\n  Registered: com.zorvane.testprobes.EnterKinds",
                                  "\n  Registered: com.zorvane.testprobes.Switches"}));
    }
    // Without the probes the targets give their own values.
    TempDir dir;
    // This control run shows that the changed results above come from the probes: twice(4) is 8
    // here and 1008 there, risky() throws here and recovers there, and describe(box, 3) gives
    // box#3 here and changed-box#43 there.
    const RunResult plain = runWithAgent(agentOptions(dir.path), program);
    EXPECT_TRUE(contains(plain.out, "call twice(4) = 8\ncall risky(ok) = fine ok\ncall risky() threw "
                                    "java.lang.IllegalArgumentException: empty\ncall riskyInt(1) = 2\n"
                                    "call riskyInt(-1) threw java.lang.ArithmeticException: below zero\n"
                                    "call describe(box, 3) = box#3\n"))
        << plain.out;
}

// Methods that bci_filter.txt keeps away from the rewrite are skipped by the
// probe pass and by the tracing pass of the same class: each skip line is
// written once for the class, not once per pass.
TEST(ProbesJvm, ABciFilteredMethodIsLoggedOncePerClassByThePassesThatSkipIt) {
    // Two directories: home takes the filter file and is handed over as ZORVANE_HOME, dir takes
    // the agent's log.
    TempDir home;
    TempDir dir;
    // The directory has to exist first, because an ofstream does not create missing directories
    // and would fail without a word.
    ASSERT_EQ(mkdir((home / ".zor").c_str(), 0700), 0);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the JVM starts and reads it.
    std::ofstream(home / ".zor/bci_filter.txt")
        << "com.zorvane.testprogs.ProbeTargets:greet(*)\ncom.zorvane.testprogs.ProbeTargets:add(*)\n";
    // The command line is built by hand because runWithAgent passes no environment variables, and
    // this run needs ZORVANE_HOME.
    std::vector<std::string> argv = {javaExe()};
    argv.insert(argv.end(), kJvmChecks.begin(), kJvmChecks.end());
    argv.push_back(agentArg(
        agentOptions(dir.path, "debug=bci,probeclasspath=" + probeClasses() + ",probe_on=com.zorvane.testprobes.EnterKinds")));
    // The empty string holds the place of the class path, which is a std::string and does not fit
    // this list of literals. With three entries pushed, it is the second from the end, hence
    // size() - 2 below.
    for (const char* a : {"-cp", "", "com.zorvane.testprogs.ProbeTargets"}) argv.push_back(a);
    argv[argv.size() - 2] = programsClassPath();
    const RunResult r = run(argv, {{"ZORVANE_HOME", home.path}}, kHungSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "call greet(world, 7) = hello world x7\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "probe: enter greet")) << "the filtered method has no probe";
    const std::string log = agentLog(dir.path);
    expectCleanLog(log);
    // The probe must be registered, or there would be no probe pass for the class and a single
    // skip line would prove nothing.
    ASSERT_TRUE(contains(log, "Registered: com.zorvane.testprobes.EnterKinds")) << log.substr(0, 4000);
    const std::vector<std::string> messages = logMessages(log);
    size_t classLoads = 0;
    for (const std::string& m : messages) {
        const std::string hooked = " com/zorvane/testprogs/ProbeTargets";
        // The message must end with the name, so a nested class such as ProbeTargets$Call is not
        // counted, and the leading space keeps out a longer path with the same ending. The size
        // test comes first because the unsigned subtraction after it would wrap on a shorter
        // message.
        if (m.rfind("ClassFileLoadHook: [", 0) == 0 && m.size() > hooked.size() &&
            m.compare(m.size() - hooked.size(), hooked.size(), hooked) == 0) {
            classLoads++;
        }
    }
    // A second trip through the hook could write the skip lines again for good reason, so the
    // counts below mean something only if this is one.
    EXPECT_EQ(classLoads, 1u) << "the class went through the hook once";
    for (const char* method : {"greet(java.lang.String, long)", "add(int, int)"}) {
        const std::string line = std::string("-skip (bci_filter): com.zorvane.testprogs.ProbeTargets.") + method;
        // Whole messages are compared, not parts of them. One line from each of the two passes
        // would make the count 2.
        EXPECT_EQ(std::count(messages.begin(), messages.end(), line), 1) << line << "\n" << log.substr(0, 6000);
    }
}

// The start of the driver's output, as one script. The value of twice(4) shows whether the probe
// acts: 8 before registration, 1008 once registered, 8 when off or auto, 1008 when on again. A
// null answer stands for an accepted request, a quoted text for a refusal.
const char* const kDriverOutput = R"(driver: twice(4) = 8
driver: not on the path = "Error: probe class com.zorvane.testprobes.ReturnReplace: class not found"
driver: registerByName = null
probe: twice returned 8
driver: twice(4) = 1008
driver: isProbeOn = true
driver: on probes = true
driver: off = null
driver: twice(4) = 8
driver: isProbeOn = false
driver: off again = null
driver: mode 3: unsupported probeActivityMode: 3
driver: getProbes(-1): unsupported probeActivityMode: -1
driver: twice(4) = 8
driver: auto = null
driver: twice(4) = 8
driver: on = null
probe: twice returned 8
driver: twice(4) = 1008
driver: twice(4) = 8
driver: risky() = fine x
driver: registerByBytes = null
driver: risky() = recovered from empty
driver: again = "Error: probe class com/zorvane/testprobes/Discard: probe class with such name has already been registered"
driver: no probes = "Error: no probes found in classes: com.zorvane.testprogs.ProbeTargets"
driver: off = null
driver: risky() threw empty
driver: template = true
driver: register template = null
driver: methods = onEnter,onReturn,onUncaughtException
driver: retransform = null
driver: action 0 greet(java.lang.String, long) params=[you, 3] value=null entry>0=true
driver: action 1 greet(java.lang.String, long) params=[you, 3] value=hello you x3 entry>0=true
driver: greet = hello you x3
)";

// The agent gets no probeclasspath here, so the first registration by name has to fail with "class
// not found". The driver receives the class directory and the jar as arguments and registers from
// those.
TEST(ProbesJvm, RunTimeRegistrationModeSwitchesUnregistrationAndTheTemplate) {
    TempDir dir;
    const RunResult r =
        runWithAgent(agentOptions(dir.path),
                     {"-cp", programsClassPath(), "com.zorvane.testprogs.ProbeDriver", "runtime", probeClasses(),
                      ZOR_TEST_PROBE_JAR});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only the start is compared as a whole. The JVM's message for a class file that is too new
    // goes on with version numbers that depend on the JVM, so the later lines are looked for one
    // by one. Output that is too short still fails, as substr just returns what there is.
    EXPECT_EQ(r.out.substr(0, std::string(kDriverOutput).size()), kDriverOutput) << r.out;
    EXPECT_TRUE(contains(r.out, "driver: refused = \"Error: probe class com/zorvane/testprobes/TooNew: DefineClass "
                                "exception: java.lang.UnsupportedClassVersionError: com/zorvane/testprobes/TooNew "
                                "has been compiled by a more recent version"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "driver: kept registered = true\n")) << "a failed definition leaves its probe registered";
    EXPECT_TRUE(contains(r.out, "driver: null pairs: macroAndValuePairs is null\n"
                                "driver: validate = \"invalid pattern syntax, must be <class>:<method>(<params>)\" "
                                "null \"methodPattern is null\"\n"));
    // expectCleanLog does not fit here: the refused registrations put "Error: " lines into this
    // log, and the list below even asks for them.
    const std::string log = agentLog(dir.path);
    EXPECT_FALSE(contains(log, "exception caught"));
    EXPECT_FALSE(contains(log, "error at "));
    // The order follows the driver's script: register by name, switch off, switch off again with
    // nothing changed, then auto and on, each with its own "retransform completed", and then
    // unregister. The Discard and Listener probes follow by bytecode.
    EXPECT_TRUE(inOrder(
        log, {"Successfully registered probes: \n  Registered: com.zorvane.testprobes.ReturnReplace",
              "Classes to retransform: 1 (registerByName)\n"
              "  com.zorvane.testprogs.ProbeTargets <<< com.zorvane.testprobes.ReturnReplace",
              "Class retransform completed (2)", "retransformProbes: loaded classes: ", " probeClassNames: 1",
              "Probe classes to retransform: 1\n  com.zorvane.testprobes.ReturnReplace",
              "Probe classes retransform completed",
              "Changing probe activity modes: nothing has changed: \n  com.zorvane.testprobes.ReturnReplace",
              "Probe classes retransform completed", "Probe classes retransform completed",
              "Classes to retransform: 1 (unregister)\n"
              "  com.zorvane.testprogs.ProbeTargets <<< com.zorvane.testprobes.ReturnReplace",
              "Class retransform completed (2)",
              "Unregistered probe classes: 1\n  Unregistered: com.zorvane.testprobes.ReturnReplace",
              "Successfully registered probes: \n  Registered: com.zorvane.testprobes.Discard",
              "Classes to retransform: 1 (registerByBytecode)\n"
              "  com.zorvane.testprogs.ProbeTargets <<< com.zorvane.testprobes.Discard",
              "Error: probe class com/zorvane/testprobes/Discard: probe class with such name has already been "
              "registered",
              "warning: missing inner class: com.zorvane.testprogs.ProbeTargets$Call",
              "Error: no probes found in classes: com.zorvane.testprogs.ProbeTargets",
              "Unregistered probe classes: 1\n  Unregistered: com.zorvane.testprobes.Discard",
              "Successfully registered probes: \n  Registered: com.zorvane.testprobes.Listener",
              "Classes to retransform: 1 (registerByBytecode)\n"
              "  com.zorvane.testprogs.ProbeTargets <<< com.zorvane.testprobes.Listener"}));
}

TEST(ProbesJvm, RunTimeObjectMapsKeepRowIdsOfObjectsWithoutHoldingThem) {
    TempDir dir;
    const RunResult r = runWithAgent(agentOptions(dir.path),
                                     {"-cp", programsClassPath(), "com.zorvane.testprogs.ProbeDriver", "objectmaps"},
                                     {kAddOpens});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto facts = factsOf(r.out);
    // The rows for one key read as a sequence in which a change answers with the value held before
    // it. The first put gives 0 and get then 5; a compare that does not match gives 5 and leaves
    // it; one that matches also gives 5, but get is then 7. Putting zero gives 7 and removes the
    // entry, so the next get is 0.
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"map.made", "true"},          {"get.new", "0"},           {"get.assigns.no.id", "true"},
        {"id.stays", "true"},          {"id.null", "0"},           {"live.id", "true"},
        {"live.other", "false"},       {"put.first", "0"},         {"get.after.put", "5"},
        {"compare.mismatch", "5"},     {"get.unchanged", "5"},     {"compare.match", "5"},
        {"get.changed", "7"},          {"put.same", "7"},          {"get.same", "7"},
        {"put.zero", "7"},             {"get.removed", "0"},       {"two.keys.other", "0"},
        {"two.keys.new", "10"},        {"negative.put", "0"},      {"negative.alive", "-3"},
        {"row.alive", "true"},         {"row.deleted", "0"},       {"compare.zero", "0"},
        {"get.compare.zero", "13"},    {"deleted.map.released", "0"}, {"zero.get", "0"},
        {"zero.put", "0"},             {"foreign.get", "0"},       {"foreign.put", "0"},
        {"map.still.works", "-3"},     {"deleted.handle", "0"},
    };
    // A key the driver never printed comes back as a "<missing ...>" text, so a script that
    // stopped early fails on each row it did not reach.
    for (const auto& [key, value] : expected) EXPECT_EQ(fact(facts, key), value) << key;
    const std::string log = agentLog(dir.path);
    // 0x3039 is 12345, a number that is no map's handle. The calls with it answer 0 and leave a
    // warning, and the real map still works afterwards.
    EXPECT_TRUE(contains(log, "warning: not an object map: 0x3039")) << log.substr(0, 3000);
    EXPECT_FALSE(contains(log, "exception caught"));
}

// Runs one workload twice, first without CPU sampling and then with it. The difference between the
// two sets of row counts shows which probes record all the time and which wait for a CPU
// recording.
TEST(ProbesJvm, TheDefaultStartRegistersEveryBuiltinProbeAndOnlyTheProbesThatAreOnRecord) {
    const std::vector<std::string> program = {"-cp", programsClassPath(), "com.zorvane.testprogs.ProbeDriver",
                                              "workload"};
    TempDir dir;
    const RunResult r = runWithAgent(agentOptions(dir.path), program, {kAddOpens});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string log = agentLog(dir.path);
    expectCleanLog(log);
    const size_t summary = log.find("Successfully registered probes: ");
    ASSERT_NE(summary, std::string::npos);
    // Cuts out the one message that lists the probes, up to the prefix that starts the next
    // message. If none follows, find gives npos and substr takes the rest of the log.
    const std::string listed = log.substr(summary, log.find("\n31.4-277", summary) - summary);
    size_t builtins = 0;
    // The dot at the start of the name tells built-in probes from those given by class name, such
    // as com.zorvane.testprobes.EnterKinds.
    for (size_t at = listed.find("\n  Registered: ."); at != std::string::npos;
         at = listed.find("\n  Registered: .", at + 1)) {
        builtins++;
    }
    EXPECT_EQ(builtins, 28u) << listed;  // 27 of the default list (the class-loading probe is native) + support
    const auto facts = factsOf(r.out);
    EXPECT_EQ(fact(facts, "rows.Files_(light)"), "2");
    EXPECT_EQ(fact(facts, "rows.Sockets_(light)"), "2");
    EXPECT_EQ(fact(facts, "rows.Processes"), "1");
    // Threads and class loads also come from the JVM itself, so these two have a lower bound,
    // while the rows made by the workload alone are exact.
    EXPECT_GE(number(facts, "rows.Threads"), 3);
    EXPECT_GE(number(facts, "rows.Class_Loading"), 100);
    // Auto probes stay quiet while no CPU recording runs.
    EXPECT_EQ(fact(facts, "rows.Files"), "<missing rows.Files>");
    EXPECT_EQ(fact(facts, "rows.Sockets"), "<missing rows.Sockets>");

    // With sampling on, Files and Sockets get rows from the same workload, and Files (light) stays
    // at 2 as before.
    TempDir sampled;
    const RunResult s = runWithAgent(agentOptions(sampled.path, "sampling"), program, {kAddOpens});
    ASSERT_EQ(s.exitCode, 0) << s.err;
    const auto sampledFacts = factsOf(s.out);
    EXPECT_GE(number(sampledFacts, "rows.Files"), 3) << s.out;
    EXPECT_EQ(fact(sampledFacts, "rows.Sockets"), "2");
    EXPECT_EQ(fact(sampledFacts, "rows.Files_(light)"), "2");
}

// Clearing the CPU data drops the events of the Auto probes too (they record
// only while CPU profiling runs) and keeps those of the probes that are on.
TEST(ProbesJvm, ClearingCpuDataClearsTheEventsOfAutoProbes) {
    TempDir dir;
    const RunResult r = runWithAgent(agentOptions(dir.path, "sampling"),
                                     {"-cp", programsClassPath(), "com.zorvane.testprogs.ProbeDriver", "autoclear"},
                                     {kAddOpens});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto facts = factsOf(r.out);
    // There must be rows before the clearing, or the zero after it would say nothing.
    EXPECT_GE(number(facts, "before.Files"), 2) << r.out;
    EXPECT_EQ(fact(facts, "cleared.Files"), "0") << "the Auto probe's rows\n" << r.out;
    EXPECT_GE(number(facts, "after.Files"), 1) << "recording goes on\n" << r.out;
    EXPECT_GE(number(facts, "before.Files_(light)"), 2) << r.out;
    EXPECT_EQ(fact(facts, "cleared.Files_(light)"), fact(facts, "before.Files_(light)")) << "a probe that is on";
    const std::string log = agentLog(dir.path);
    expectCleanLog(log);
    const size_t cleared = log.find("Events from Auto probes cleared:\n#");
    ASSERT_NE(cleared, std::string::npos) << log.substr(0, 4000);
    // The cut keeps the check for "(light)" from matching text that other messages contain.
    const std::string listed = log.substr(cleared, log.find("\n31.4-277", cleared) - cleared);
    // The cut drops the last line's newline, so one is put back in case Files is the last entry.
    // The space before and the newline after the name keep "Files (light)" from matching.
    EXPECT_TRUE(contains(listed + "\n", " Files\n")) << listed;
    EXPECT_FALSE(contains(listed, "(light)")) << listed;
    EXPECT_LT(cleared, log.find("CPU profiling data cleared", cleared));
}

TEST(ProbesJvm, ACatchAllProbeOverTwoLibrariesGivesTheOutputOfARunWithoutIt) {
    // -Xshare:off turns off the shared class archive. It stands in this list so that both runs get
    // it, and must come before the main class.
    const std::vector<std::string> program = {"-Xshare:off",
                                              "-cp",
                                              programsClassPath(),
                                              "com.zorvane.testprogs.LibraryWorkload",
                                              debianJar("commons-lang3.jar"),
                                              debianJar("guava.jar")};
    TempDir plainDir;
    TempDir dir;
    const RunResult plain = runWithAgent("", program);
    const RunResult r = runWithAgent(
        agentOptions(dir.path, "debug=bci,probeclasspath=" + probeClasses() + ",probe_on=com.zorvane.testprobes.CatchAll"),
        program);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(contains(plain.out, "linked="));
    // The probe's own summary is the last thing printed. Cutting it off leaves text that must
    // equal the plain run's output to the letter.
    const size_t count = r.out.rfind("catch-all: entries=");
    ASSERT_NE(count, std::string::npos);
    EXPECT_EQ(r.out.substr(0, count), plain.out);
    // "catch-all: entries=" is 19 characters long, so the stream starts at the number. If none is
    // there, entries ends up as 0 and fails the check for 100.
    std::istringstream line(r.out.substr(count + 19));
    long entries = 0;
    line >> entries;
    EXPECT_GE(entries, 100);
    // The probe has to have seen at least one exception, and the next check together with the
    // equal output shows that exceptions still reach their callers.
    EXPECT_EQ(r.out.substr(count).find(" thrown=0\n"), std::string::npos) << "exceptions pass the exit handlers";
    EXPECT_TRUE(contains(plain.out, "call fail(boom) threw java.lang.IllegalStateException: boom\n"));
    EXPECT_EQ(r.err, plain.err);
    EXPECT_FALSE(contains(r.out, "VerifyError"));
    const std::string log = agentLog(dir.path);
    expectCleanLog(log);
    // JVMTI reports a retransformed class that does not verify by this error code, not by a
    // VerifyError in the program's output, so the log needs a check of its own.
    EXPECT_FALSE(contains(log, "FAILS_VERIFICATION"));
    // With debug=bci the log names each method next to the probe put into it. Counting these lines
    // shows that the library really was instrumented; equal output alone would also come from a
    // probe that matched next to nothing.
    size_t guava = 0;
    for (size_t at = log.find("CatchAll -> com.google."); at != std::string::npos;
         at = log.find("CatchAll -> com.google.", at + 1)) {
        guava++;
    }
    EXPECT_GE(guava, 10000u) << "methods of guava instrumented";
    EXPECT_TRUE(contains(log, "CatchAll -> org.apache.commons.lang3.StringUtils.capitalize(java.lang.String)"));
}

}  // namespace
}  // namespace zortest
