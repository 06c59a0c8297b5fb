// Probe classes compiled by javac parsed, validated, loaded from directories
// and archives, registered and unregistered: every rule's error line, the
// descriptor fields the instrumenter reads, the registration results.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database/DB.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/ProbeFilters.h"
#include "instrumentation/ProbeLoading.h"
#include "instrumentation/Probes.h"
#include "instrumentation/ZipReader.h"
#include "state/JavaGlobals.h"

namespace {

// Copies by the stored length, so the result does not depend on a terminating zero, and gives the
// checks a type whose text gtest prints on failure.
std::string textOf(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

// An unreadable path gives an empty string; callers that need to tell this from a parse error
// check for emptiness themselves.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ZVector<u8> bytesOf(const std::string& text) {
    return ZVector<u8>(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// A nested class is asked for by its binary name: "BadProbes$Good" gives
// <dir>/com/zorvane/testprobes/BadProbes$Good.class. Classes of another package need both defaults
// replaced.
std::string probeClassFile(const std::string& simpleName, const char* dir = ZOR_TEST_PROBE_CLASSES,
                           const char* package = "com/zorvane/testprobes/") {
    return std::string(dir) + "/" + package + simpleName + ".class";
}

// The error text of parsing one class file.
std::string parseErrors(const std::string& path) {
    const std::string bytes = readFile(path);
    // Tells a test class that was not compiled from one the parser refuses. A class without errors
    // gives an empty text, which is what the row "Good" expects.
    EXPECT_FALSE(bytes.empty()) << path;
    ZVector<u8> v = bytesOf(bytes);
    ProbeCreationResult result;
    parseProbeClass(&v, 1, &result, nullptr);
    return textOf(result.getErrorText());
}

TEST(ProbeValidation, EveryRuleGivesItsLine) {
    // The prefix ends in the $ of the nested class, so a row appends its own name and then the
    // message.
    const std::string p = "Error: probe class com.zorvane.testprobes.BadProbes$";
    struct Row {
        const char* name;
        std::string errors;
    };
    // The whole error text is compared, so a row also states that no other rule fires. Rows whose
    // line stands twice concern an onExit() parameter: onExit() is taken once as the return
    // callback and once as the exception callback, with a parameter list for each, so a bad
    // parameter is reported in both roles. A new onExit() parameter rule has to expect its line
    // twice as well.
    const Row rows[] = {
        {"NotPublic", p + "NotPublic: class must be public"},
        {"TwoOnEnter", p + "TwoOnEnter: more than one method onEnter()"},
        {"TwoOnReturn", p + "TwoOnReturn: more than one method onReturn()"},
        {"TwoOnUncaught", p + "TwoOnUncaught: more than one method onUncaughtException()"},
        {"Ext", p + "Ext: onUncaughtExceptionExt() callback is not supported: use @DiscardThrownException annotation "
                    "with either onExit() or onUncaughtException()"},
        {"TwoOnExit", p + "TwoOnExit: more than one method onExit()"},
        {"NoCallbacks", p + "NoCallbacks: no callbacks found (onEnter(), onExit(), onReturn() or onUncaughtException())"},
        {"ExitAndUncaught", p + "ExitAndUncaught: onExit() and onUncaughtException() callbacks cannot be used together"},
        {"ExitAndReturn", p + "ExitAndReturn: onExit() and onReturn() callbacks cannot be used together"},
        {"DiscardWithoutExceptionCallback",
         p + "DiscardWithoutExceptionCallback: @DiscardThrownException annotation can be used only when onExit() or "
             "onUncaughtException() callback is present"},
        {"NonVoidUncaught",
         p + "NonVoidUncaught: onUncaughtException() callback must be void unless @DiscardThrownException annotation "
             "is present"},
        {"DifferentReturnTypes",
         p + "DifferentReturnTypes: onUncaughtException() and onReturn() callback return types are different"},
        {"NotStatic", p + "NotStatic, method onEnter: callback must be public static"},
        {"ReturnValueMissing", p + "ReturnValueMissing, method onReturn: parameter with @ReturnValue annotation and "
                                   "matching return type is required but not found"},
        {"EnterResultUnused", p + "EnterResultUnused: onEnter()'s return value is not used; either use it via "
                                  "@OnEnterResult or make onEnter() void"},
        {"BadPattern", p + "BadPattern: invalid pattern syntax, must be <class>:<method>(<params>)"},
        {"Unannotated", p + "Unannotated, method onEnter, parameter #1: parameter must be annotated"},
        {"TwoAnnotations", p + "TwoAnnotations, method onEnter, parameter #1: more than 1 callback annotation"},
        {"OutWithoutParams", p + "OutWithoutParams, method onEnter, parameter #1: @Out must be used only with @Params"},
        {"OutOutsideEnter", p + "OutOutsideEnter, method onExit, parameter #1: @Out must be used only in onEnter()\n" +
                                p + "OutOutsideEnter, method onExit, parameter #1: @Out must be used only in onEnter()"},
        {"MethodNameType", p + "MethodNameType, method onEnter, parameter #1: parameters annotated with @MethodName "
                               "and @MethodSignature must be of type java.lang.String"},
        {"ClassRefType",
         p + "ClassRefType, method onEnter, parameter #1: parameter annotated with @ClassRef must be of type "
             "java.lang.Class"},
        {"ThrownInEnter", p + "ThrownInEnter, method onEnter, parameter #1: @ThrownException is only allowed in "
                              "onUncaughtException() and onExit()"},
        {"ThrownType", p + "ThrownType, method onUncaughtException, parameter #1: parameter annotated with "
                           "@ThrownException must be java.lang.Throwable"},
        {"ThrownTwice", p + "ThrownTwice, method onUncaughtException, parameter #2: parameter with @ThrownException "
                            "annotation already exists"},
        {"ParamsType", p + "ParamsType, method onEnter, parameter #1: @Params must be Object[]"},
        {"ParamsTwice", p + "ParamsTwice, method onEnter, parameter #2: parameter with @Params annotation already exists"},
        {"ThisTwice", p + "ThisTwice, method onEnter, parameter #2: parameter with @This annotation already exists"},
        {"ThisPrimitive", p + "ThisPrimitive, method onEnter, parameter #1: @This must be a reference type"},
        {"ThisTypesDiffer",
         p + "ThisTypesDiffer, method onExit, parameter #1: parameters with @This annotation must have the same types "
             "in all callbacks\n" +
             p + "ThisTypesDiffer, method onExit, parameter #1: parameters with @This annotation must have the same "
                 "types in all callbacks"},
        {"ThisWithInstanceOf", p + "ThisWithInstanceOf, method onEnter, parameter #1: in probes annotated with "
                                   "@InstanceOf, parameters annotated with @This must be of type java.lang.Object"},
        {"EnterResultInEnter",
         p + "EnterResultInEnter, method onEnter, parameter #1: @OnEnterResult is not allowed in onEnter()"},
        {"EnterResultWithoutEnter",
         p + "EnterResultWithoutEnter, method onExit, parameter #1: @OnEnterResult cannot be used unless you define "
             "onEnter()\n" +
             p + "EnterResultWithoutEnter, method onExit, parameter #1: @OnEnterResult cannot be used unless you "
                 "define onEnter()"},
        {"EnterResultType",
         p + "EnterResultType, method onExit, parameter #1: type of parameter annotated with @OnEnterResult and "
             "onEnter() return type must be the same\n" +
             p + "EnterResultType, method onExit, parameter #1: type of parameter annotated with @OnEnterResult and "
                 "onEnter() return type must be the same"},
        {"EnterResultTwice",
         p + "EnterResultTwice, method onExit, parameter #2: parameter with @OnEnterResult annotation already exists\n" +
             p + "EnterResultTwice, method onExit, parameter #2: parameter with @OnEnterResult annotation already "
                 "exists"},
        {"TimeInEnter", p + "TimeInEnter, method onEnter, parameter #1: @MethodTimeMs is not allowed in onEnter()"},
        {"TimeType", p + "TimeType, method onReturn, parameter #1: parameter annotated with @MethodTimeMs must be long"},
        {"TimeTwice",
         p + "TimeTwice, method onReturn, parameter #2: parameter with @MethodTimeMs annotation already exists"},
        {"ReturnValueInEnter", p + "ReturnValueInEnter, method onEnter, parameter #1: @ReturnValue is only allowed in "
                                   "onReturn() and onExit()"},
        {"ParamIndex",
         p + "ParamIndex, method onEnter, parameter #1: invalid @Param annotation: index must be 1 or greater"},
        {"ThrownRequired", p + "ThrownRequired, method onUncaughtException: parameter with @ThrownException annotation "
                               "is required but not found"},
        {"BadOnExitParameter",
         p + "BadOnExitParameter, method onExit, parameter #1: parameter must be annotated\n" + p +
             "BadOnExitParameter, method onExit, parameter #1: parameter must be annotated"},
        {"Good", ""},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(parseErrors(probeClassFile(std::string("BadProbes$") + r.name)), r.errors) << r.name;
    }
}

TEST(ProbeValidation, HolderClassesAnnotationsOfOtherShapesAndBrokenBytes) {
    // The holder has no pattern: its name and inner classes are noted, nothing else.
    ZVector<u8> holder = bytesOf(readFile(probeClassFile("BadProbes")));
    ProbeCreationResult result;
    ZString internalName;
    // The last argument receives the class name with slashes, while the result keeps the same name
    // with dots; the next checks hold both forms apart. Callers that do not need the name pass
    // nullptr.
    parseProbeClass(&holder, 0, &result, &internalName);
    EXPECT_TRUE(result.isOk());
    EXPECT_EQ(result.descriptors.size, 0);
    EXPECT_EQ(textOf(internalName), "com/zorvane/testprobes/BadProbes");
    EXPECT_EQ(textOf(result.getClassNamesText()), "com.zorvane.testprobes.BadProbes");
    EXPECT_GE(result.innerClassNames.indexOf(ZString("com.zorvane.testprobes.BadProbes$Good")), 0);
    {
        // Parsing the holder noted its nested classes by name, but none of them was parsed into
        // this result, so they count as missing. The capture starts after the parse and holds the
        // warnings alone.
        LogCapture log;
        result.warnMissingInnerClasses();
        EXPECT_NE(log.text().find("warning: missing inner class: com.zorvane.testprobes.BadProbes$NotPublic"),
                  std::string::npos);
    }

    // Classes compiled against annotation types of another shape.
    EXPECT_EQ(parseErrors(probeClassFile("OtherPatternShape", ZOR_TEST_OTHER_PATTERN_CLASSES, "com/zorvane/otherprobes/")),
              "Error: probe class com.zorvane.otherprobes.OtherPatternShape: malformed annotation "
              "Lcom/zorvane/probes/MethodPattern;");
    // A wrong shape on a parameter annotation is reported with the method it was found in, while
    // one on the class annotation above is reported with the annotation's type.
    EXPECT_EQ(parseErrors(probeClassFile("OtherParamShape", ZOR_TEST_OTHER_PARAM_CLASSES, "com/zorvane/otherprobes/")),
              "Error: probe class com.zorvane.otherprobes.OtherParamShape: malformed parameter annotations of "
              "method onEnter");

    // A constant the reader does not know, and bytes cut short.
    const std::string unknownConstant = std::string("\xCA\xFE\xBA\xBE\0\0\0\x34\0\x02\x63", 11);
    std::string good = readFile(probeClassFile("BadProbes$Good"));
    for (const std::string& bytes : {unknownConstant, good.substr(0, good.size() / 2)}) {
        ZVector<u8> v = bytesOf(bytes);
        // A new result for each input, since error lines add up in a result. Both inputs give the
        // same general line without a class name, as the bytes cannot be relied on to supply one.
        ProbeCreationResult broken;
        parseProbeClass(&v, 1, &broken, nullptr);
        EXPECT_EQ(textOf(broken.getErrorText()), "Error: invalid class file");
    }
}

// Adds one class to a result that may already hold others and returns the descriptor added last,
// or nullptr when there is none. Use the pointer while the result lives: a descriptor outlives its
// result only once registered.
ProbeDescriptor* parsedOne(ProbeCreationResult& result, const std::string& name) {
    ZVector<u8> v = bytesOf(readFile(probeClassFile(name)));
    parseProbeClass(&v, 1, &result, nullptr);
    EXPECT_TRUE(result.isOk()) << textOf(result.getErrorText());
    return result.descriptors.size == 0 ? nullptr : result.descriptors[result.descriptors.size - 1];
}

TEST(ProbeValidation, DescriptorsCarryWhatTheInstrumenterReads) {
    ProbeCreationResult result;
    ProbeDescriptor* exit = parsedOne(result, "ExitKinds");
    ASSERT_NE(exit, nullptr);
    EXPECT_TRUE(exit->hasOnExit);
    EXPECT_TRUE(exit->onEnterResultUsed);
    EXPECT_TRUE(exit->methodTimeUsed);
    EXPECT_FALSE(exit->callbackReturnsValue);
    EXPECT_EQ(textOf(exit->callbackReturnType), "");
    // One onExit() method fills both roles, so the two descriptors are equal, but the parameter
    // lists are separate objects. A change to one list does not reach the other.
    EXPECT_EQ(exit->onReturnDescriptor, exit->onUncaughtExceptionDescriptor);
    EXPECT_NE(exit->onReturnParameters, exit->onUncaughtExceptionParameters);
    // State 1 is that of a descriptor not yet applied to a class; unregistering relies on it to
    // drop the descriptor at once.
    EXPECT_EQ(exit->state, 1);
    // The pattern vectors run in parallel: index 0 of the three is one pattern, here class
    // com.zorvane.testprogs.ProbeTargets, method add, parameters (int, int). An entry added to or
    // removed from one must be matched in the others.
    ASSERT_EQ(exit->classPatterns.size, 2);
    EXPECT_EQ(textOf(exit->classPatterns[0]), "com.zorvane.testprogs.ProbeTargets");
    EXPECT_EQ(textOf(exit->methodNamePatterns[0]), "add");
    EXPECT_EQ(textOf(exit->parameterPatterns[0]), "(int, int)");
    EXPECT_EQ(textOf(exit->topProbe->name), "com.zorvane.testprobes.ExitKinds");

    // The same result is used on purpose: parsedOne returns the newest descriptor, and the ones
    // before it stay in place.
    ProbeDescriptor* replace = parsedOne(result, "ReturnReplace");
    EXPECT_TRUE(replace->callbackReturnsValue);
    EXPECT_EQ(textOf(replace->getCallbackReturnType()), "I");
    ProbeDescriptor* discard = parsedOne(result, "Discard");
    EXPECT_TRUE(discard->discardThrownException);
    // The return type is recorded although callbackReturnsValue is false, so neither field can be
    // derived from the other. ReturnReplace above has the flag set and the type I, the JVM's
    // letter for int.
    EXPECT_FALSE(discard->callbackReturnsValue);
    EXPECT_EQ(textOf(discard->callbackReturnType), "Ljava/lang/String;");
    ProbeDescriptor* runnable = parsedOne(result, "RunnableProbe");
    // One class in two spellings: slashes in the name the descriptor carries for the type test,
    // dots in the list of classes to retransform. Comparing one with the other directly would not
    // match.
    EXPECT_EQ(textOf(runnable->instanceOfClassName), "java/lang/Runnable");
    ASSERT_EQ(runnable->retransformIfInstanceOf.size, 1);
    EXPECT_EQ(textOf(runnable->retransformIfInstanceOf[0]), "java.lang.Runnable");
    ProbeDescriptor* enter = parsedOne(result, "EnterKinds");
    EXPECT_EQ(textOf(enter->instanceOfClassName), "") << "This of type Object";
    EXPECT_EQ(enter->onEnterParameters->size, 8);
    // A callback's list pointer can be null, so code that walks the parameters must test the
    // pointer before its size.
    EXPECT_EQ(enter->onReturnParameters, nullptr);
}

TEST(ProbeRegistry, RegistrationIsRefusedForAClassRegisteredAlreadyAndUnregisteringMatchesInnerClasses) {
    // The registry is global and may hold entries from elsewhere in the process, so the checks
    // count relative to this value and not from zero.
    const i32 before = probeDescriptors.size;
    {
        // The block ends the life of the first result before the registry is counted again, which
        // is what makes that count a test of ownership.
        ProbeCreationResult first;
        parsedOne(first, "BadProbes$Good");
        registerProbes(first);
        EXPECT_TRUE(first.isOk());
        LogCapture log;
        first.logSummary();
        EXPECT_NE(log.text().find("Successfully registered probes: \n  Registered: com.zorvane.testprobes.BadProbes"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(probeDescriptors.size, before + 1) << "registered descriptors outlive their result";
    {
        ProbeCreationResult second;
        // The new class stands before the duplicate on purpose. If registration added descriptors
        // one by one until it met the duplicate, ReturnReplace would stay behind and the count
        // would be before + 2 instead of before + 1.
        parsedOne(second, "ReturnReplace");
        parsedOne(second, "BadProbes$Good");
        registerProbes(second);
        EXPECT_EQ(textOf(second.getErrorText()),
                  "Error: probe class com/zorvane/testprobes/BadProbes$Good: probe class with such name has already "
                  "been registered");
    }
    EXPECT_EQ(probeDescriptors.size, before + 1) << "nothing of a refused registration";

    ZVectorSafe<ZString> names;
    // BadProbe is a plain text prefix of BadProbes$Good and must not match, while the outer class
    // name BadProbes matches below: the name has to end where the registered name ends or at its
    // $.
    EXPECT_FALSE(unregisterProbesByName(ZString("com.zorvane.testprobes.BadProbe"), &names)) << "no prefix match";
    EXPECT_EQ(names.size, 0);
    // Never applied (state 1): gone at once, and nothing waits for a retransformation.
    EXPECT_FALSE(unregisterProbesByName(ZString("com/zorvane/testprobes/BadProbes"), &names));
    ASSERT_EQ(names.size, 1);
    EXPECT_EQ(textOf(names[0]), "com/zorvane/testprobes/BadProbes$Good");
    EXPECT_EQ(probeDescriptors.size, before);
    // The package of the built-in probes is cut down to a single dot; a name outside it comes back
    // unchanged.
    EXPECT_EQ(textOf(shortProbeClassName(ZString("com/zorvane/probes/builtin/Files$Read"))), ".Files$Read");
    EXPECT_EQ(textOf(shortProbeClassName(ZString("org/acme/P"))), "org/acme/P");
}

TEST(ProbeRegistry, ProbeClassPatternsAndTheIgnoredPrefixes) {
    loadProbeFilters();
    // An ignored prefix holds against a bare * but gives way to a pattern that names the package:
    // HashMap is accepted for java.util.* and refused for *.
    EXPECT_TRUE(isProbeCandidateClass(ZString("java.util.HashMap"), ZString("java.util.*")));
    EXPECT_FALSE(isProbeCandidateClass(ZString("java.util.HashMap"), ZString("*")));
    // An exception inside an ignored prefix: the same * accepts the driver class and refuses the
    // class that shares its first two package parts.
    EXPECT_TRUE(isProbeCandidateClass(ZString("com.ibm.db2.jcc.DB2Driver"), ZString("*")));
    EXPECT_FALSE(isProbeCandidateClass(ZString("com.ibm.other.X"), ZString("*")));
    // A lambda class is refused even though the pattern names its own package.
    EXPECT_FALSE(isProbeCandidateClass(ZString("org.acme.App$$Lambda$14/0x1"), ZString("org.acme.*")));
    // The text before the * must match as it stands: org.acme.B is not the beginning of
    // org.acme.App.
    EXPECT_FALSE(isProbeCandidateClass(ZString("org.acme.App"), ZString("org.acme.B*")));

    ProbeCreationResult result;
    parsedOne(result, "BadProbes$Good");
    // From here the class is a registered probe, and a wildcard no longer reaches it, not even one
    // that names its package. The full name still does, and other classes are not affected.
    registerProbes(result);
    const ZString probe("com.zorvane.testprobes.BadProbes$Good");
    EXPECT_FALSE(isProbeCandidateClass(probe, ZString("*"))) << "a probe class is left alone";
    EXPECT_FALSE(isProbeCandidateClass(probe, ZString("com.zorvane.*")));
    EXPECT_TRUE(isProbeCandidateClass(probe, ZString("com.zorvane.testprobes.BadProbes$Good")));
    EXPECT_TRUE(isProbeCandidateClass(ZString("org.acme.Any"), ZString("*")));
    ZVectorSafe<ZString> names;
    // The probe must leave the global registry again, or a later test in the process that
    // registers the same class would be refused as a duplicate.
    unregisterProbesByName(ZString("com.zorvane.testprobes.BadProbes$Good"), &names);
    EXPECT_EQ(names.size, 1);
}

// ---- archives ----

u32 crcOf(const std::string& data) {
    return static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Low byte first, as zip files require and class files do not: 0x4b50 becomes the bytes 50 4b.
void put16(std::string& out, u32 v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, u32 v) {
    // Low half first for the same reason, so 0x04034b50 is written as 50 4b 03 04.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A zip of stored items, in the given order, names repeated as given.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& items) {
    // Two buffers grow side by side: headers with their data in out, and the central directory,
    // which has to follow the last item but needs the offset of each.
    std::string out;
    std::string directory;
    for (const auto& [name, data] : items) {
        // Taken before the header is appended, so it points at the header and not at the data.
        // With item "a" of 2048 bytes first, the next item starts at 30 (fixed header) + 1 (name)
        // + 2048 = 2079.
        const u32 offset = static_cast<u32>(out.size());
        const u32 crc = crcOf(data);
        std::string header;
        put32(header, 0x04034b50);
        put16(header, 10);
        put16(header, 0);
        put16(header, 0);
        put16(header, 0);
        put16(header, 0x21);
        put32(header, crc);
        // Compressed and uncompressed size are the same number because stored data is not
        // compressed. The directory entry below repeats them and the checksum, and the two places
        // must agree.
        put32(header, static_cast<u32>(data.size()));
        put32(header, static_cast<u32>(data.size()));
        put16(header, static_cast<u32>(name.size()));
        put16(header, 0);
        out += header + name + data;
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 10);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, static_cast<u32>(data.size()));
        put32(directory, static_cast<u32>(data.size()));
        put16(directory, static_cast<u32>(name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, offset);
        directory += name;
    }
    // Both the offset and the size of the directory are needed in the end record, so the offset is
    // read before the directory is appended. The size leaves out the end record itself.
    const u32 directoryOffset = static_cast<u32>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The item count is written twice, for this disk and for the whole archive, in 16 bits each,
    // which limits the helper to 65535 items.
    put16(out, static_cast<u32>(items.size()));
    put16(out, static_cast<u32>(items.size()));
    put32(out, static_cast<u32>(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    // The temporary stream closes at the end of the statement, so the file is complete when the
    // caller opens it.
    std::ofstream(path, std::ios::binary) << out;
}

// Gives a test its own directory and an empty probePaths. That list is global, so its former
// content is saved first and put back afterwards; tests add the entries they need in search order.
class ProbeLoading : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array,
        // and dir is set after the call.
        char pattern[] = "/tmp/zorprobes.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        if (ourDb == nullptr) createDatabase(16);
        saved = probePaths;
        probePaths.removeRange(0, probePaths.size);
    }
    void TearDown() override {
        probePaths = saved;
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Returns the error text, empty on success. The result is local and nothing is registered, so
    // a test sees the number of descriptors but must not keep pointers to them.
    std::string load(const std::vector<const char*>& names, i32* descriptors = nullptr) {
        ZVector<ZString> list;
        for (const char* n : names) list.add(ZString(n));
        ProbeCreationResult result;
        loadProbeClasses(&list, 1, &result);
        if (descriptors != nullptr) *descriptors = result.descriptors.size;
        return textOf(result.getErrorText());
    }
    std::string dir;
    ZVector<ZString> saved;
};

TEST_F(ProbeLoading, DirectoriesAndJarsFirstEntryWinsAndTheErrorsOfMissingThings) {
    i32 count = 0;
    EXPECT_EQ(load({"com.zorvane.testprobes.ReturnReplace"}), "Error: probe class com.zorvane.testprobes.ReturnReplace: class not found");
    // The archive and the directory hold the same classes. Two names over two entries would give 4
    // descriptors if the search went on after the first hit; the expected count is 2.
    probePaths.add(ZString(ZOR_TEST_PROBE_JAR));
    probePaths.add(ZString(ZOR_TEST_PROBE_CLASSES));
    EXPECT_EQ(load({"com.zorvane.testprobes.ReturnReplace", "com.zorvane.testprobes.ExitKinds"}, &count), "");
    EXPECT_EQ(count, 2) << "each class once, from the first entry";
    // A class that is found but has no probe is an error of its own, different from a class that
    // is not found.
    EXPECT_EQ(load({"com.zorvane.testprobes.Say"}),
              "Error: no probes found in classes: com.zorvane.testprobes.Say");
    EXPECT_EQ(load({"com.acme.Missing", "com.zorvane.probes.builtin.ClassLoading"}),
              "Error: probe class com.acme.Missing: class not found");
    // Removes the archive at index 0, so the same class now has to come from the directory.
    probePaths.removeRange(0, 1);
    EXPECT_EQ(load({"com.zorvane.testprobes.ReturnReplace"}, &count), "");
    EXPECT_EQ(count, 1) << "from the directory";
}

TEST_F(ProbeLoading, ArchiveItemsOfAProbeItsNestedClassesDuplicatesAndWholePieces) {
    const std::string good = readFile(probeClassFile("ReturnReplace"));
    const std::string jar = dir + "/probes.jar";
    // The second name merely begins like the class and the third has the $ of a nested class but
    // not the .class ending. Their contents are not class files, so reading either would add an
    // invalid class file line to the error text, which is compared whole.
    writeZip(jar, {{"com/zorvane/testprobes/ReturnReplace.class", good},
                   {"com/zorvane/testprobes/ReturnReplaceX.class", "not read"},
                   {"com/zorvane/testprobes/ReturnReplace$A.txt", "not read"},
                   {"com/zorvane/testprobes/ReturnReplace.class", good}});
    probePaths.add(ZString(jar.c_str()));
    i32 count = 0;
    EXPECT_EQ(load({"com.zorvane.testprobes.ReturnReplace"}, &count),
              "Error: duplicate entry com/zorvane/testprobes/ReturnReplace.class in " + jar);
    // The duplicate is an error, yet the first copy was parsed: one descriptor, not two and not
    // none.
    EXPECT_EQ(count, 1);

    // Items that are whole multiples of the 1024-byte piece, and not.
    const std::string big = dir + "/sizes.zip";
    std::string bytes2048(2048, 'a');
    // Neighbouring bytes differ, so a lost or shifted byte shows in the comparison, which a run of
    // one letter could reveal by its length alone.
    for (size_t i = 0; i < bytes2048.size(); i++) bytes2048[i] = static_cast<char>(i * 7);
    // 2048 is exactly two pieces, 2500 is two pieces and 452 bytes, 0 needs no piece at all, and
    // 1023 is one byte short of a piece.
    writeZip(big, {{"a", bytes2048}, {"b", std::string(2500, 'b')}, {"c", ""}, {"d", std::string(1023, 'd')}});
    const ZWString path(ZString(big.c_str()));
    ZipHandle* archive = openZipArchive(path.text, nullptr);
    ASSERT_NE(archive, nullptr);
    const std::vector<std::string> expected = {bytes2048, std::string(2500, 'b'), "", std::string(1023, 'd')};
    for (u32 i = 0; i < 4; i++) {
        ZVector<u8> out;
        // Items are addressed by their position in the archive, so expected must keep the order
        // given to writeZip.
        EXPECT_TRUE(readZipItem(archive, static_cast<u32>(expected[i].size()), i, &out)) << i;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), static_cast<size_t>(out.size)), expected[i]) << i;
    }
    ZVector<u8> shortRead;
    // Item 0 has 2048 bytes. Asking for 4096 must fail instead of returning the shorter data as a
    // success.
    EXPECT_FALSE(readZipItem(archive, 4096, 0, &shortRead)) << "not the size the archive gives";
    closeZipArchive(archive);
}

}  // namespace
