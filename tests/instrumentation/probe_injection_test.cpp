// Injection cases that javac does not write: a constructor whose super()
// call lies inside a try range is refused with its warning and stays as it
// was, while the same constructor without the range is instrumented.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "classfile/ClassBuilder.h"
#include "classfile/CodeAttribute.h"
#include "classfile/MethodInfo.h"
#include "database/DB.h"
#include "foundation/LogCapture.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/Probes.h"

namespace {

// A path that cannot be opened gives an empty string and no error, so a missing probe file first
// shows below as a parse without its one descriptor.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A class C with one constructor: super(), return; with `inTry` the call
// lies in a range [0, 5) whose handler rethrows.
std::vector<uint8_t> constructorClass(bool inTry) {
    ClassBuilder b("C", 49);
    const int code = b.utf8("Code");
    // The reference (tag 10) stores pool indexes, so its name-and-type entry (tag 12) is added
    // inside the same expression and its index passed outward.
    const int objectInit =
        b.raw(Bytes().u1(10).u2(b.superClass).u2(b.raw(Bytes().u1(12).u2(b.utf8("<init>")).u2(b.utf8("()V")))));
    // One body serves both variants, so they differ in the exception table alone. The return sits
    // at offset 4 and the handler starts at offset 5. The pool index goes high byte first, as
    // class files are big-endian.
    const std::vector<uint8_t> body = {0x2A, 0xB7, static_cast<uint8_t>(objectInit >> 8), static_cast<uint8_t>(objectInit),
                                       0xB1, 0x4C, 0x2B, 0xBF};
    std::vector<std::vector<int>> exceptions;
    // Start 0, end 5 (exclusive), handler 5, and catch type 0, which catches every throwable.
    if (inTry) exceptions.push_back({0, 5, 5, 0});
    b.method(0x1, "<init>", "()V", {ClassBuilder::attribute(code, b.code(1, 2, body, {}, exceptions))});
    return b.build();
}

TEST(ProbeInjection, AConstructorWhoseSuperCallLiesInATryRangeIsRefused) {
    // The database is global to the process, so an earlier test may have created it already.
    if (ourDb == nullptr) createDatabase(16);
    const std::string probe = readFile(std::string(ZOR_TEST_PROBE_CLASSES) + "/com/zorvane/testprobes/Constructors.class");
    ZVector<u8> bytes(reinterpret_cast<const unsigned char*>(probe.data()), static_cast<int>(probe.size()));
    ProbeCreationResult result;
    parseProbeClass(&bytes, 1, &result, nullptr);
    ASSERT_EQ(result.descriptors.size, 1);
    ProbeDescriptor& d = *result.descriptors[0];
    ZVector<int> inclusions;
    inclusions.add(0);
    ZVector<int> exclusions;

    auto refused = readClass(constructorClass(true));
    const std::vector<uint8_t> before = writeClass(*refused);
    {
        LogCapture log;
        EXPECT_FALSE(instrumentClassForProbe(d, inclusions, exclusions, *refused));
        EXPECT_NE(log.text().find("warning: 'super' or 'this' call inside a try block in a constructor: C.<init>()"),
                  std::string::npos)
            << log.text();
    }
    // The 8 bytes and the single table entry are what constructorClass(true) wrote, so a refusal
    // must leave no half-made change in the method.
    CodeAttribute* code = refused->getMethods()[0]->getCodeAttribute();
    EXPECT_EQ(code->getCodeLength(), 8);
    EXPECT_EQ(code->getExceptionTable().size, 1);

    auto instrumented = readClass(constructorClass(false));
    EXPECT_TRUE(instrumentClassForProbe(d, inclusions, exclusions, *instrumented));
    CodeAttribute* changed = instrumented->getMethods()[0]->getCodeAttribute();
    EXPECT_GT(changed->getCodeLength(), 8);
    // This class was built without an exception table, so the one entry comes from the injection.
    // Its start past 0 keeps the beginning of the constructor out of the handler's range.
    ASSERT_EQ(changed->getExceptionTable().size, 1) << "the exit handler";
    EXPECT_GT(changed->getExceptionTable()[0]->startPc, 0) << "the handler covers what follows super()";
}

}  // namespace
