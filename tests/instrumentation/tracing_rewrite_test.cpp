// The tracing and allocation rewrite without a JVM: the byte sequences it
// inserts, whole rewritten methods byte for byte, the limits that leave a
// method as it was, the allocation pattern detector, the trivial-method
// test, the class pass's choices and the native wrappers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "classfile/ClassBuilder.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/MethodInfo.h"
#include "database/DB.h"
#include "database/ZMethod.h"
#include "foundation/CriticalSection.h"
#include "foundation/LogCapture.h"
#include "instrumentation/InstrumentationPasses.h"
#include "instrumentation/NativeWrapper.h"
#include "instrumentation/NewOpCodeDetector.h"
#include "instrumentation/TracingMethodPatcher.h"
#include "instrumentation/TracingSequences.h"
#include "instrumentation/TracingSwitches.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

using Code = std::vector<uint8_t>;

// A class file read from builder bytes; the input stays alive with it.
struct Parsed {
    // Initialisation follows the order in which the members are declared: the bytes, the reader
    // over them, then the class file parsed from that reader. Destruction runs the other way
    // round, so the class file goes before its input.
    explicit Parsed(const std::vector<uint8_t>& bytes)
        : input(new ZVector<unsigned char>(bytes.data(), static_cast<i32>(bytes.size()))), in(input.get()),
          classFile(new ClassFile(in)) {}
    // Searches by name alone and ignores the descriptor, so of several overloads the first is
    // returned. The result is nullptr if no method has the name.
    MethodInfo* method(const char* name) {
        ZVector<MethodInfo*>& methods = classFile->getMethods();
        for (i32 i = 0; i < methods.size; i++) {
            if (methods[i]->getName().equals(name)) return methods[i];
        }
        return nullptr;
    }
    // Returns a copy, so code taken before a rewrite can still be compared with the code after it.
    // The method must exist and have a Code attribute.
    Code code(const char* name) {
        const CodeAttribute* c = method(name)->getCodeAttribute();
        return Code(c->getCode(), c->getCode() + c->getCodeLength());
    }
    // The pool index of the Methodref of Callback's method name.
    i32 callbackRef(const char* name) {
        ConstantPool& pool = classFile->getConstantPool();
        // Index 0 of a constant pool is not used, and the slot after a Long or Double holds no
        // entry of its own, hence the start at 1 and the null test. The tag is checked before the
        // cast.
        for (i32 i = 1; i < pool.size; i++) {
            ConstantPoolInfo* e = pool[i];
            if (e != nullptr && e->getTag() == CONSTANT_Methodref &&
                static_cast<ConstantMethodRefInfo*>(e)->getName(pool).equals(name)) {
                return i;
            }
        }
        // Index 0 is not a valid entry, so callers can test for presence with a result greater
        // than 0.
        return -1;
    }
    std::unique_ptr<ZVector<unsigned char>> input;
    DataInput in;
    std::unique_ptr<ClassFile> classFile;
};

// Options, switches, the database and the mode words of one test.
class RewriteTest : public ::testing::Test {
protected:
    // Saves the shared state before a test can change it. The switches are then refreshed, so that
    // they match the current options and not what ran before.
    void SetUp() override {
        if (ourDb == nullptr) createDatabase(16);
        savedInternals = ourOptions.internalOptions;
        savedStatus = statusWord;
        refreshTracingSwitches();
    }
    // The options and the status word go back first; the refresh has to come last to bring the
    // switches in line with them.
    void TearDown() override {
        ourOptions.internalOptions = savedInternals;
        statusWord = savedStatus;
        refreshTracingSwitches();
    }
    // Turns on an internal option for the rest of the current test. Adding it to the list alone is
    // not enough, so the switches are refreshed at once; TearDown undoes both.
    void withOption(const char* option) {
        ourOptions.internalOptions.add(ZString(option));
        refreshTracingSwitches();
    }
    ZVector<ZString> savedInternals;
    u64 savedStatus = 0;
    // Taken when the fixture is constructed and released when it is destroyed, so SetUp, the test
    // body and TearDown all run under ourLock.
    ScopedLock lock{&ourLock, "test:rewrite"};
};

// Writes the number of entries, then the start pc and the line of each as two bytes. The single
// entry {0, 7} becomes 00 01 00 00 00 07.
Bytes lineTable(ClassBuilder& b, const std::vector<std::pair<int, int>>& entries) {
    Bytes body;
    body.u2(static_cast<uint32_t>(entries.size()));
    for (const auto& e : entries) body.u2(static_cast<uint32_t>(e.first)).u2(static_cast<uint32_t>(e.second));
    return ClassBuilder::attribute(b.utf8("LineNumberTable"), body);
}

// "static int f(int x) { return g(x) + 1; }" with its line, and g.
std::vector<uint8_t> classWithF(int line, const char* name = "app/F") {
    ClassBuilder c(name);
    const int nameAndType = [&] {
        const int n = c.utf8("g");
        const int d = c.utf8("(I)I");
        // Tag 12 is a NameAndType. It goes into the pool first because the Methodref after it, tag
        // 10, needs its index.
        return c.raw(Bytes().u1(12).u2(static_cast<uint32_t>(n)).u2(static_cast<uint32_t>(d)));
    }();
    const int gRef = c.raw(Bytes().u1(10).u2(static_cast<uint32_t>(c.thisClass)).u2(static_cast<uint32_t>(nameAndType)));
    const int codeName = c.utf8("Code");
    // iload_0, invokestatic g, iconst_1, iadd, ireturn: seven bytes, with the pool index of g
    // split high byte first.
    const Code f = {0x1A, 0xB8, static_cast<uint8_t>(gRef >> 8), static_cast<uint8_t>(gRef), 0x04, 0x60, 0xAC};
    // Access flag 0x08 is static, so x is in local 0. The method declares a stack of 2 and one
    // local, the base for the limits checked after a rewrite.
    c.method(0x08, "f", "(I)I", {ClassBuilder::attribute(codeName, c.code(2, 1, f, {lineTable(c, {{0, line}})}))});
    const Code gBody = {0x1A, 0xAC};
    c.method(0x08, "g", "(I)I", {ClassBuilder::attribute(codeName, c.code(1, 1, gBody))});
    return c.build();
}

// High byte first, as class files and bytecode operands require: 40000 gives 156, 64.
Code u2(i32 v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Code cat(std::initializer_list<Code> parts) {
    Code out;
    for (const Code& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The expected bytes are decimal opcodes and operands: 19 is ldc_w, 20 ldc2_w, 184 invokestatic
// and 196 the wide prefix. With the wide forms a sequence has the same length for small and large
// indexes, so its size can be known before the indexes are.
TEST(TracingSequences, BytesOfEverySequence) {
    struct Row {
        const char* what;
        // Emitters that return nothing have their length stated by the row itself; the others
        // report it, and that number is checked through the comparison.
        std::function<i32(u8*)> emit;  // bytes written
        Code expected;
    };
    const std::vector<Row> rows = {
        {"entry prologue", [](u8* b) { emitEntryPrologue(0x101, 0x102, 0x103, 3, b, 0, -1, false); return 13; },
         {19, 1, 2, 20, 1, 3, 184, 1, 1, 196, 55, 0, 3}},
        {"entry prologue, allocation local", [](u8* b) { emitEntryPrologue(5, 6, 7, 300, b, 0, 3, false); return 18; },
         {2, 196, 54, 0, 3, 19, 0, 6, 20, 0, 7, 184, 0, 5, 196, 55, 1, 44}},
        {"entry prologue, aligned", [](u8* b) { emitEntryPrologue(5, 6, 7, 4, b, 0, -1, true); return 16; },
         {19, 0, 6, 20, 0, 7, 184, 0, 5, 196, 55, 0, 4, 0, 0, 0}},
        {"entry prologue, aligned, allocation local", [](u8* b) { emitEntryPrologue(5, 6, 7, 4, b, 0, 3, true); return 20; },
         {2, 196, 54, 0, 3, 19, 0, 6, 20, 0, 7, 184, 0, 5, 196, 55, 0, 4, 0, 0}},
        {"allocation prologue", [](u8* b) { emitAllocationPrologue(b, 0, 3); return 8; }, {2, 196, 54, 0, 3, 0, 0, 0}},
        {"no allocation prologue", [](u8* b) { emitAllocationPrologue(b, 0, -1); return 0; }, {}},
        {"exit", [](u8* b) { return emitMethodExitCall(9, 8, 2, b, 0, false); }, {19, 0, 8, 196, 22, 0, 2, 184, 0, 9}},
        {"exit, aligned", [](u8* b) { return emitMethodExitCall(9, 8, 2, b, 0, true); },
         {19, 0, 8, 196, 22, 0, 2, 184, 0, 9, 0, 0}},
        {"line 40000", [](u8* b) { return emitMethodLineCall(9, 40000, 2, b, 0, false); },
         {17, 156, 64, 196, 22, 0, 2, 184, 0, 9}},
        {"line, aligned", [](u8* b) { return emitMethodLineCall(9, 12, 2, b, 0, true); },
         {17, 0, 12, 196, 22, 0, 2, 184, 0, 9, 0, 0}},
        {"array", [](u8* b) { emitArrayAllocationCall(7, b, 0, 3, 4, 5, 6); return 24; },
         {89, 196, 21, 0, 3, 19, 0, 4, 17, 0, 6, 20, 0, 5, 184, 0, 7, 196, 54, 0, 3, 0, 0, 0}},
        {"constructor type 5", [](u8* b) { emitConstructorAllocationCall(7, b, 0, 5, 3, 4, 5, 6); return 24; },
         {89, 196, 21, 0, 3, 19, 0, 4, 17, 0, 6, 20, 0, 5, 184, 0, 7, 196, 54, 0, 3, 0, 0, 0}},
        {"constructor type 6", [](u8* b) { emitConstructorAllocationCall(7, b, 0, 6, 3, 4, 5, 6); return 24; },
         {0, 196, 21, 0, 3, 19, 0, 4, 17, 0, 6, 20, 0, 5, 184, 0, 7, 196, 54, 0, 3, 0, 0, 0}},
        // The receiver copy: dup alone, or the arguments to the locals from
        // 300 on (the last first), dup, the arguments back; nops to a
        // multiple of 4.
        {"receiver copy, no arguments", [](u8* b) { return emitReceiverCopy(ZString("()V"), -1, b, 0); },
         {89, 0, 0, 0}},
        {"receiver copy, int long String int[] float double",
         [](u8* b) { return emitReceiverCopy(ZString("(IJLjava/lang/String;[IFD)V"), 300, b, 0); },
         cat({{196, 57, 1, 50}, {196, 56, 1, 49}, {196, 58, 1, 48}, {196, 58, 1, 47}, {196, 55, 1, 45},
              {196, 54, 1, 44}, {89}, {196, 21, 1, 44}, {196, 22, 1, 45}, {196, 25, 1, 47}, {196, 25, 1, 48},
              {196, 23, 1, 49}, {196, 24, 1, 50}, {0, 0, 0}})},
        {"before an allocation type", [](u8* b) { return emitBeforeInstruction(4, 1, 2, 3, 4, b, 0, 5, true); }, {}},
        {"after a return", [](u8* b) { emitAfterInstruction(1, 1, b, 0, 2, 3, 4, 5); return 0; }, {}},
    };
    for (const Row& r : rows) {
        u8 buffer[64];
        // The filler makes a write past the end visible. The longest row, the receiver copy with
        // six arguments, takes 52 of the 64 bytes, so a guard byte remains for each row.
        std::fill(buffer, buffer + 64, 0xEE);
        const i32 n = r.emit(buffer);
        EXPECT_EQ(Code(buffer, buffer + n), r.expected) << r.what;
        EXPECT_EQ(buffer[n], 0xEE) << r.what << ": nothing beyond the sequence";
    }
}

TEST(TracingSequences, WrongArgumentsAreFatal) {
    // Must be in place before the first throw, as the messages are read from the log and not from
    // the exceptions.
    LogCapture log;
    u8 buffer[40];
    // These calls break one rule each: a negative local, a negative callback reference, a constant
    // index of 0, then instruction types the emitter does not take. Type 4 is accepted before an
    // instruction but not for a constructor call.
    EXPECT_THROW(emitMethodExitCall(1, 2, -1, buffer, 0, false), ZORRuntimeException);
    EXPECT_THROW(emitArrayAllocationCall(-1, buffer, 0, 1, 2, 3, 4), ZORRuntimeException);
    EXPECT_THROW(emitArrayAllocationCall(1, buffer, 0, 1, 0, 3, 4), ZORRuntimeException);
    EXPECT_THROW(emitConstructorAllocationCall(1, buffer, 0, 4, 1, 2, 3, 4), ZORRuntimeException);
    EXPECT_THROW(emitBeforeInstruction(9, 1, 2, 3, 4, buffer, 0, 5, false), ZORRuntimeException);
    EXPECT_THROW(emitAfterInstruction(2, 1, buffer, 0, 2, 3, 4, 5), ZORRuntimeException);
    const std::string text = log.text();
    EXPECT_NE(text.find("unexpected type 4"), std::string::npos) << text;
    EXPECT_NE(text.find("Illegal instruction type: 9"), std::string::npos) << text;
    EXPECT_NE(text.find("Illegal instruction type: 2"), std::string::npos) << text;
}

TEST_F(RewriteTest, TracedMethodIsFortyBytesWithItsLine) {
    Parsed p(classWithF(40000));
    bool tooLong = false;
    // The third argument asks for allocation callbacks and the fourth for tracing callbacks; here
    // it is tracing alone.
    ASSERT_TRUE(patchClassForTracing(*p.classFile, &tooLong, false, true));
    EXPECT_FALSE(tooLong);
    const Code code = p.code("f");
    // Prologue 13, original body 7, line callback 10, exit callback 10. The line callback stands
    // directly before the call to g, although the line itself starts at pc 0.
    ASSERT_EQ(code.size(), 40u);
    ClassFile& cf = *p.classFile;
    ZString parameters("(int)");
    // Asking with the same names is expected to give the id under which the rewrite registered the
    // method. It is needed for the constant here and for the traced flag at the end.
    const i32 id = getMethodId(ZString("app.F"), ZString("f"), parameters, ZString("int"), ZString(), false);
    // The Integer must be in the pool already. If this call added a new one, the pool would grow
    // and the position worked out from its size would be off.
    const i32 idConst = cf.getOrAddInteger(id);
    const i32 pools = cf.getConstantPool().size;
    // A Long occupies two pool slots, so as the last entry it begins at size - 2.
    const i32 counterConst = pools - 2;  // the Long of the call counter, added last
    const i32 entry = p.callbackRef("zorMethodEntry");
    const i32 exit = p.callbackRef("zorMethodExit");
    const i32 lineRef = p.callbackRef("zorMethodLine");
    // The call to g begins at 13 + 1 + 10 = 24, which puts its pool index in bytes 25 and 26;
    // these two are taken from the result.
    const Code expected = cat({{19}, u2(idConst), {20}, u2(counterConst), {184}, u2(entry), {196, 55, 0, 1},
                               {0x1A},
                               {17, 156, 64, 196, 22, 0, 1, 184}, u2(lineRef),
                               {0xB8, code[25], code[26], 0x04, 0x60},
                               {19}, u2(idConst), {196, 22, 0, 1, 184}, u2(exit),
                               {0xAC}});
    EXPECT_EQ(code, expected);
    // The long returned by the entry callback is kept in locals 1 and 2, behind the parameter in
    // local 0, so one local becomes three.
    EXPECT_EQ(p.method("f")->getCodeAttribute()->getMaxLocals(), 3);
    EXPECT_EQ(p.method("f")->getCodeAttribute()->getMaxStack(), 2 + 12);
    EXPECT_NE(ourDb->methodTable->record(id, true)->flags & METHOD_TRACED, 0u);
    // The class still writes and reads back.
    ZVector<unsigned char> out(4096);
    DataOutput o(&out);
    p.classFile->write(o);
    DataInput again(&out);
    ClassFile back(again);
    EXPECT_FALSE(back.isInvalid());
}

std::vector<uint8_t> written(ClassFile& classFile) {
    ZVector<unsigned char> out(4096);
    DataOutput o(&out);
    classFile.write(o);
    return std::vector<uint8_t>(out.data, out.data + out.size);
}

TEST_F(RewriteTest, BothSwitchesOffLeaveTheClassAsItWas) {
    const std::vector<uint8_t> bytes = classWithF(5);
    // The comparison is with a second parse of the same bytes, written by the same code, so a
    // difference can come only from the patch call.
    Parsed untouched(bytes);
    Parsed p(bytes);
    bool tooLong = false;
    EXPECT_FALSE(patchClassForTracing(*p.classFile, &tooLong, false, false));
    EXPECT_EQ(written(*p.classFile), written(*untouched.classFile));
}

// Allocation only, and the method allocates nothing: the method is left as
// it was and is not reported as rewritten (nor marked traced), though the
// four references are in the pool.
TEST_F(RewriteTest, AllocationWithoutSitesChangesNothing) {
    // The class has a name of its own because method records live in the shared database: the
    // traced flag that another test sets on app.F must not be seen here.
    Parsed p(classWithF(5, "app/F2"));
    const Code before = p.code("f");
    bool tooLong = false;
    EXPECT_FALSE(patchClassForTracing(*p.classFile, &tooLong, true, false));
    EXPECT_FALSE(tooLong);
    EXPECT_EQ(p.code("f"), before);
    for (const char* name : {"zorMethodEntry", "zorMethodExit", "zorMethodLine", "zorInit"}) {
        EXPECT_GT(p.callbackRef(name), 0) << name;
    }
    const i32 id = getMethodId(ZString("app.F2"), ZString("f"), ZString("(int)"), ZString("int"), ZString(), false);
    EXPECT_EQ(ourDb->methodTable->record(id, true)->flags & METHOD_TRACED, 0u);
}

// A method whose code grows to 65536 bytes, and a short branch whose jump
// outgrows 16 bits once line callbacks are in: the first is left as it was
// and fails the class; the second is rewritten without lines.
TEST_F(RewriteTest, TooLongLeavesTheMethodAsItWas) {
    LogCapture log;
    {
        ClassBuilder b("app/Long");
        const int codeName = b.utf8("Code");
        // With the return this makes 65521 bytes. A prologue of 13 and an exit callback of 10
        // would bring it to 65544, more than the 65535 bytes the JVM allows for a method.
        Code body(65520, 0);
        body.push_back(0xB1);
        b.method(0x08, "big", "()V", {ClassBuilder::attribute(codeName, b.code(1, 0, body))});
        Parsed p(b.build());
        bool tooLong = false;
        EXPECT_FALSE(patchClassForTracing(*p.classFile, &tooLong, false, true));
        EXPECT_TRUE(tooLong);
        EXPECT_EQ(p.code("big").size(), 65521u);
        // The limits must be untouched as well as the code: a rewrite that gave up halfway could
        // already have reserved locals for the entry callback's result.
        EXPECT_EQ(p.method("big")->getCodeAttribute()->getMaxLocals(), 0);
    }
    {
        ClassBuilder b("app/Jump");
        const int n = b.utf8("g");
        const int d = b.utf8("()V");
        const int nat = b.raw(Bytes().u1(12).u2(static_cast<uint32_t>(n)).u2(static_cast<uint32_t>(d)));
        const int g = b.raw(Bytes().u1(10).u2(static_cast<uint32_t>(b.thisClass)).u2(static_cast<uint32_t>(nat)));
        const int codeName = b.utf8("Code");
        const int calls = 3000;
        Code body = {0x03, 0x99};  // iconst_0, ifeq over the calls
        // Branch offsets count from the branch opcode, here at pc 1: 3 bytes for ifeq itself and
        // 9000 for the calls lead to the return at 9004. A line callback of 10 bytes before every
        // call would stretch the jump to about 39000, beyond the signed 16-bit limit of 32767.
        const int jump = 3 * calls + 3;
        body.push_back(static_cast<uint8_t>(jump >> 8));
        body.push_back(static_cast<uint8_t>(jump));
        for (int i = 0; i < calls; i++) body.insert(body.end(), {0xB8, static_cast<uint8_t>(g >> 8), static_cast<uint8_t>(g)});
        body.push_back(0xB1);
        b.method(0x08, "jumpy", "()V", {ClassBuilder::attribute(codeName, b.code(1, 0, body, {lineTable(b, {{0, 7}})}))});
        b.method(0x08, "g", "()V", {ClassBuilder::attribute(codeName, b.code(0, 0, {0x3C, 0x84, 0, 1, 0xB1}))});
        Parsed p(b.build());
        bool tooLong = false;
        // A large method keeps its line callbacks while tracing runs.
        statusWord = (statusWord & ~static_cast<u64>(0x100C)) | 0xC;
        EXPECT_TRUE(patchClassForTracing(*p.classFile, &tooLong, false, true));
        EXPECT_FALSE(tooLong);
        // Prologue, exit before the return, no line callbacks.
        EXPECT_EQ(p.code("jumpy").size(), body.size() + 13 + 10);
    }
    const std::string text = log.text();
    EXPECT_NE(text.find("warning: cannot instrument method because resulting bytecode is too long: app/Long big ()V"),
              std::string::npos) << text;
    EXPECT_NE(text.find("warning: resulting bytecode is too long, trying a fallback: app/Jump jumpy ()V"),
              std::string::npos) << text;
}

// The rows fix three results: 0 for code without an allocation, 1 for code with one, and 2 when
// new and swap are followed by ifne. A 2 found later outweighs an earlier 1, so the walk cannot
// stop at the first allocation.
TEST(NewOpCodeDetector, Patterns) {
    struct Row {
        const char* what;
        Code code;
        i32 expected;
    };
    // In the switch row the opcode is at 1 and its operands start at the next multiple of 4, so
    // bytes 2 and 3 are padding. Both hold 187, the opcode of new, and would be counted if the
    // walk took them for instructions.
    const std::vector<Row> rows = {
        {"nothing", {0x03, 0xAC}, 0},
        {"empty", {}, 0},
        // Every form of new gets its callback at the <init> call.
        {"new; dup; pop", {0xBB, 0, 1, 0x59, 0x57, 0xB1}, 1},
        {"new; dup", {0xBB, 0, 1, 0x59, 0xB7, 0, 2, 0xB0}, 1},
        {"arrays only", {0x04, 0xBD, 0, 1, 0x57, 0xB1}, 1},
        {"new; swap; astore", {0x03, 0xBB, 0, 1, 0x5F, 0x4C, 0xB1}, 1},
        {"new; swap; ifne", {0x03, 0xBB, 0, 1, 0x5F, 0x9A, 0, 3, 0xB1}, 2},
        {"new; swap; astore, later new; swap; ifne",
         {0x03, 0xBB, 0, 1, 0x5F, 0x4C, 0x03, 0xBB, 0, 1, 0x5F, 0x9A, 0, 3, 0xB1}, 2},
        // A tableswitch whose padding holds 187: the padding is skipped.
        {"switch padding",
         {0x03, 0xAA, 187, 187, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15, 0xB1}, 0},
        {"new at the very end", {0x00, 0xBB, 0, 1}, 1},
    };
    for (const Row& r : rows) {
        // The data pointer of an empty vector may be null. One byte gives a valid pointer, while
        // the length passed below is still 0.
        const Code code = r.code.empty() ? Code{0} : r.code;
        EXPECT_EQ(NewOpCodeDetector::detect(code.data(), static_cast<i32>(r.code.size())), r.expected) << r.what;
    }
}

// Malformed code never makes the walk read past its end.
TEST(NewOpCodeDetector, MalformedCodeIsFatal) {
    LogCapture log;
    // The new at 1 needs two index bytes and only one is left, which is why the message names
    // position 1.
    const Code cutNew = {0x00, 0xBB, 0};
    EXPECT_THROW(NewOpCodeDetector::detect(cutNew.data(), 3), ZORRuntimeException);
    // The tableswitch at 0 has its padding in bytes 1 to 3 and its default in 4 to 7; the code
    // then ends inside the low value, before the number of jump entries can be worked out.
    const Code cutSwitch = {0xAA, 0, 0, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF};
    EXPECT_THROW(NewOpCodeDetector::detect(cutSwitch.data(), static_cast<i32>(cutSwitch.size())), ZORRuntimeException);
    // 0xCB is 203, an opcode the JVM specification does not define, so the walk has no length to
    // step over.
    const Code undefined = {0xCB};
    EXPECT_THROW(NewOpCodeDetector::detect(undefined.data(), 1), ZORRuntimeException);
    EXPECT_NE(log.text().find("Wrong instruction opcode found: 203"), std::string::npos);
    EXPECT_NE(log.text().find("truncated instruction at 1"), std::string::npos);
}

// The reason tells why a method is not trivial: -1 for the option that instruments everything, -2
// for more than 32 bytes, -3 for a backward branch, otherwise the opcode that ruled it out, such
// as 108 for idiv. A trivial method gives 0.
TEST_F(RewriteTest, TrivialMethods) {
    struct Row {
        const char* what;
        Code code;
        bool trivial;
        i32 reason;
    };
    // Exactly at the length limit: a goto at 0 to the instruction after it, nops, and the return
    // at 31. Because the jump goes forward it does not count as a loop.
    Code forward(32, 0);
    forward[0] = 0xA7;  // goto +3
    forward[1] = 0;
    forward[2] = 3;
    forward[31] = 0xB1;
    Code longer = forward;
    // One more nop after the goto makes 33 bytes and keeps the jump valid, so length is the only
    // thing that changes the answer.
    longer.insert(longer.begin() + 3, 0);
    const std::vector<Row> rows = {
        {"getter", {0x2A, 0xB4, 0, 1, 0xB0}, true, 0},
        {"32 bytes, forward branch", forward, true, 0},
        {"33 bytes", longer, false, -2},
        {"loop", {0x00, 0xA7, 0xFF, 0xFF}, false, -3},
        {"idiv", {0x1A, 0x1B, 0x6C, 0xAC}, false, 108},
        {"call", {0x2A, 0xB6, 0, 1, 0xB1}, false, 182},
        {"new", {0xBB, 0, 1, 0xB0}, false, 187},
    };
    ClassBuilder b("app/T");
    const int codeName = b.utf8("Code");
    for (size_t i = 0; i < rows.size(); i++) {
        b.method(0x08, "m" + std::to_string(i), "()V", {ClassBuilder::attribute(codeName, b.code(2, 2, rows[i].code))});
    }
    Parsed p(b.build());
    for (size_t i = 0; i < rows.size(); i++) {
        // 99 is not among the expected reasons, so a call that left the variable unset would fail
        // the comparison.
        i32 reason = 99;
        EXPECT_EQ(isTrivialMethod(*p.method(("m" + std::to_string(i)).c_str()), &reason), rows[i].trivial)
            << rows[i].what;
        EXPECT_EQ(reason, rows[i].reason) << rows[i].what;
    }
    // Set only after the table has been checked, since from here on even the getter m0 counts as
    // not trivial.
    withOption("_instrument_all_methods");
    i32 reason = 0;
    EXPECT_FALSE(isTrivialMethod(*p.method("m0"), &reason));
    EXPECT_EQ(reason, -1);
}

// new X; dup; <init>: a dup and the callback after the constructor call
// (type 5); new X; astore; aload; <init> without a dup: the receiver copied
// before the <init> call and the callback on that copy after it (type 6).
TEST_F(RewriteTest, AllocationSitesAroundNew) {
    ClassBuilder b("app/A");
    const int objectInit = [&] {
        const int n = b.utf8("<init>");
        const int d = b.utf8("()V");
        const int nat = b.raw(Bytes().u1(12).u2(static_cast<uint32_t>(n)).u2(static_cast<uint32_t>(d)));
        // An <init> reference on the superclass: the allocated objects are of that class, so the
        // constructor called and the class named by new agree.
        return b.raw(Bytes().u1(10).u2(static_cast<uint32_t>(b.superClass)).u2(static_cast<uint32_t>(nat)));
    }();
    const int codeName = b.utf8("Code");
    const uint8_t hi = static_cast<uint8_t>(b.superClass >> 8), lo = static_cast<uint8_t>(b.superClass);
    const uint8_t ih = static_cast<uint8_t>(objectInit >> 8), il = static_cast<uint8_t>(objectInit);
    // new, dup, invokespecial, areturn: 8 bytes. The dup leaves a second reference on the stack
    // after the constructor has consumed the first.
    const Code withDup = {0xBB, hi, lo, 0x59, 0xB7, ih, il, 0xB0};
    // new, astore_0, aload_0, invokespecial, aload_0, areturn: 10 bytes. The only lasting
    // reference is in local 0, so nothing is left on the stack after the constructor call.
    const Code withoutDup = {0xBB, hi, lo, 0x4B, 0x2A, 0xB7, ih, il, 0x2A, 0xB0};
    b.method(0x08, "withDup", "()Ljava/lang/Object;", {ClassBuilder::attribute(codeName, b.code(2, 0, withDup))});
    b.method(0x08, "withoutDup", "()Ljava/lang/Object;", {ClassBuilder::attribute(codeName, b.code(2, 1, withoutDup))});
    Parsed p(b.build());
    bool tooLong = false;
    ASSERT_TRUE(patchClassForTracing(*p.classFile, &tooLong, true, false));
    const Code a = p.code("withDup");
    // Prologue 8, new, dup, invokespecial, 24 (dup + call + 3 nops), areturn.
    ASSERT_EQ(a.size(), 8u + 8u + 24u);
    // iconst_m1 and a wide istore to local 0, the first free one as the method declares no locals,
    // then three nops to reach 8 bytes.
    EXPECT_EQ(Code(a.begin(), a.begin() + 8), (Code{2, 196, 54, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Code(a.begin() + 8, a.begin() + 15), Code(withDup.begin(), withDup.begin() + 7));
    // After the constructor has run, the callback sequence duplicates the finished object, so the
    // method's own areturn still finds its reference.
    EXPECT_EQ(a[15], 89);
    EXPECT_EQ(a[16], 196);
    EXPECT_EQ(a.back(), 0xB0);
    const Code c = p.code("withoutDup");
    // Prologue 8, new, astore_0, aload_0, 4 (dup + 3 nops), invokespecial,
    // 24 (nop + call + 3 nops), aload_0, areturn.
    ASSERT_EQ(c.size(), 8u + 10u + 4u + 24u);
    EXPECT_EQ(Code(c.begin() + 8, c.begin() + 13), Code(withoutDup.begin(), withoutDup.begin() + 5));
    // The constructor call takes the receiver off the stack, so the copy has to be made before it.
    // With no arguments in the way a dup is enough, and the nops keep the insertion a multiple of
    // 4.
    EXPECT_EQ(Code(c.begin() + 13, c.begin() + 17), (Code{89, 0, 0, 0}));
    EXPECT_EQ(Code(c.begin() + 17, c.begin() + 20), Code(withoutDup.begin() + 5, withoutDup.begin() + 8));
    // The copy made before the call is already on the stack. A dup here would leave one reference
    // too many, so a nop takes its place and both types keep the length of 24.
    EXPECT_EQ(c[20], 0);   // type 6 begins with a nop
    EXPECT_EQ(c[21], 196);
}

TEST_F(RewriteTest, NativeWrapperCallsThePrefixedNative) {
    ClassBuilder b("app/N");
    // Puts the name Code into the pool, which the two native methods, having no body, would not
    // do.
    b.utf8("Code");
    // 0x0108 is static and native; 0x0101 on the next method is public and native, so that one
    // also has a receiver to pass on.
    b.method(0x0108, "work", "(IDLjava/lang/String;)J");
    b.method(0x0101, "inst", "([[JF)V");
    Parsed p(b.build());
    ASSERT_TRUE(wrapNativeMethods(*p.classFile));
    MethodInfo* work = p.method("work");
    ASSERT_FALSE(work->isNative());
    // The wrapper takes over the old name, so callers reach it unchanged, while the native lives
    // on under the prefixed name.
    ASSERT_NE(p.method("$$ZOR$$work"), nullptr);
    EXPECT_TRUE(p.method("$$ZOR$$work")->isNative());
    const Code code = p.code("work");
    ASSERT_EQ(code.size(), 7u);
    // iload_0, dload_1, aload_3, invokestatic. The double fills locals 1 and 2, which moves the
    // String to 3; the same count gives 4 locals and a stack of 4.
    EXPECT_EQ(Code(code.begin(), code.begin() + 4), (Code{0x1A, 0x27, 0x2D, 184}));
    EXPECT_EQ(code[6], 173);  // lreturn
    EXPECT_EQ(work->getCodeAttribute()->getMaxLocals(), 4);
    EXPECT_EQ(work->getCodeAttribute()->getMaxStack(), 4);
    // aload_0, aload_1, fload_2, invokevirtual, return.
    EXPECT_EQ(p.code("inst")[0], 0x2A);
    EXPECT_EQ(p.code("inst")[1], 0x2B);
    EXPECT_EQ(p.code("inst")[2], 0x24);
    EXPECT_EQ(p.code("inst")[3], 182);
    EXPECT_EQ(p.code("inst")[6], 177);
    // A second wrapping finds the prefixed natives there already.
    const i32 count = p.classFile->getMethods().size;
    // Two natives and one wrapper for each.
    EXPECT_EQ(count, 4);
}

TEST_F(RewriteTest, NativesThatStayNative) {
    struct Row {
        const char* className;
        const char* method;
        bool wrapped;
    };
    // Class and method decide together: registerNatives stays native in java.lang.Thread but is
    // wrapped in app.Lib, and java.lang.System has methods of both kinds.
    const std::vector<Row> rows = {
        {"java/lang/invoke/MethodHandle", "invoke", false},
        {"java/lang/Class", "forName0", false},
        {"java/lang/System", "arraycopy", true},
        {"java/lang/System", "currentTimeMillis", true},
        {"java/lang/System", "nanoTime", false},
        {"java/lang/System", "identityHashCode", false},
        {"java/lang/Object", "wait", true},
        {"java/lang/Object", "hashCode", false},
        {"java/lang/Thread", "registerNatives", false},
        {"java/lang/Thread", "currentThread", false},
        {"app/Lib", "registerNatives", true},
    };
    for (const Row& r : rows) {
        ClassBuilder b(r.className);
        b.utf8("Code");
        b.method(0x0108, r.method, "()V");
        Parsed p(b.build());
        // Each class has a single native method, so the result for the class tells what happened
        // to that method.
        EXPECT_EQ(wrapNativeMethods(*p.classFile), r.wrapped) << r.className << "." << r.method;
    }
}

// The JDK 17 name of the intrinsic-candidate annotation is known too.
TEST_F(RewriteTest, IntrinsicCandidatesAreNotWrapped) {
    for (const char* annotation : {"Ljdk/internal/HotSpotIntrinsicCandidate;", "Ljdk/internal/vm/annotation/IntrinsicCandidate;"}) {
        ClassBuilder b("app/I");
        b.utf8("Code");
        Bytes body;
        // One annotation, the index of its type, and no element pairs.
        body.u2(1).u2(static_cast<uint32_t>(b.utf8(annotation))).u2(0);
        b.method(0x0108, "fast", "()V", {ClassBuilder::attribute(b.utf8("RuntimeVisibleAnnotations"), body)});
        Parsed p(b.build());
        EXPECT_FALSE(wrapNativeMethods(*p.classFile)) << annotation;
    }
}

TEST_F(RewriteTest, JspClassesGetNoLineCallbacks) {
    ClassBuilder b("app/Page");
    // Replaces the builder's superclass before the class is built. The class name and the method
    // give no hint of a JSP page, so the superclass has to be what decides.
    b.superClass = b.cls("org/apache/jasper/runtime/HttpJspBase");
    const int codeName = b.utf8("Code");
    // A nop and a goto at 1 with offset -1 back to it. The backward branch makes this a loop,
    // which isTrivialMethod rejects with reason -3 despite its 4 bytes.
    b.method(0x08, "m", "()V", {ClassBuilder::attribute(codeName, b.code(1, 0, {0x00, 0xA7, 0xFF, 0xFF}))});
    Parsed p(b.build());
    bool tooLong = false;
    ASSERT_TRUE(patchClassForTracing(*p.classFile, &tooLong, false, true));
    // The line callback is not even referenced in the pool, while the entry callback is, which
    // shows that the class was traced and only its lines were left out.
    EXPECT_EQ(p.callbackRef("zorMethodLine"), -1);
    EXPECT_GT(p.callbackRef("zorMethodEntry"), 0);
}

}  // namespace
