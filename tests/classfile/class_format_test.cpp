// The format check that guards the boot loader: real classes pass, a rich
// class built here passes, and each fault of a table (indices past the pool
// or onto entries of another kind, lengths that lie, names, descriptors,
// flags, code) is refused with its reason; no truncation and no mutant reads
// past the bytes, and every mutant that passes is one the model reads.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "classfile/ClassFile.h"
#include "classfile/ClassFormatCheck.h"
#include "classfile/ClassFormatNames.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/Fatal.h"
#include "foundation/LogCapture.h"

namespace {

using namespace classformat;

// Gives "ok" or the reason of the refusal, so that a test compares one string. The reason is
// copied by its length and needs no zero at its end.
std::string verdict(const std::vector<uint8_t>& bytes) {
    ZString reason;
    if (checkClassFormat(bytes.data(), static_cast<i32>(bytes.size()), &reason)) return "ok";
    return std::string(reason.text, static_cast<size_t>(reason.length));
}

// Reads in binary mode so that no byte is changed. The order is that of the directory iteration,
// which the standard leaves open, so a class picked by its number may be another one on another
// machine.
std::vector<std::vector<uint8_t>> realClasses() {
    std::vector<std::vector<uint8_t>> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(ZOR_CLASSFILE_TEST_CLASSES)) {
        if (e.path().extension() != ".class") continue;
        std::ifstream in(e.path(), std::ios::binary);
        all.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return all;
}

// A class with a little of everything the check looks at; the cases edit
// its pieces before the bytes are made.
struct Rich {
    // The members are initialised in the order of declaration and many use indices made by earlier
    // ones, so an entry must stay below those it refers to. intConstant is also written as a
    // one-byte ldc index and has to stay under 256. An edit runs after all this and can use the
    // finished indices.
    ClassBuilder b{"p/Rich", 52};
    int code = b.utf8("Code");
    int intConstant = b.integer(7);
    int longConstant = b.longConstant(1234567890123LL);
    int self = b.thisClass;
    // raw() takes an entry byte by byte, beginning with its tag: 12 is NameAndType, 9 Fieldref, 10
    // Methodref, 8 String, 15 MethodHandle and 18 InvokeDynamic. The utf8() calls in the argument
    // run before raw() itself does.
    int runNat = b.raw(Bytes().u1(12).u2(b.utf8("run")).u2(b.utf8("(I)I")));
    int runRef = b.raw(Bytes().u1(10).u2(b.thisClass).u2(runNat));
    int initNat = b.raw(Bytes().u1(12).u2(b.utf8("<init>")).u2(b.utf8("()V")));
    int objectInit = b.raw(Bytes().u1(10).u2(b.superClass).u2(initNat));
    int fieldNat = b.raw(Bytes().u1(12).u2(b.utf8("K")).u2(b.utf8("I")));
    int fieldRef = b.raw(Bytes().u1(9).u2(b.thisClass).u2(fieldNat));
    int bsmNat = b.raw(Bytes().u1(12).u2(b.utf8("bsm")).u2(b.utf8(
        "(Ljava/lang/invoke/MethodHandles$Lookup;Ljava/lang/String;Ljava/lang/invoke/MethodType;)"
        "Ljava/lang/invoke/CallSite;")));
    int bsmRef = b.raw(Bytes().u1(10).u2(b.thisClass).u2(bsmNat));
    // Kind 6 is invokeStatic and needs a method reference. The class declares no method bsm and
    // still passes, so the reference is checked for its form and not looked up among the methods.
    int bsmHandle = b.raw(Bytes().u1(15).u1(6).u2(bsmRef));
    // The 0 is an index into the BootstrapMethods table, so bootstrap below needs at least one
    // entry.
    int dynamic = b.raw(Bytes().u1(18).u2(0).u2(b.raw(Bytes().u1(12).u2(b.utf8("go")).u2(b.utf8("()V")))));
    int text = b.raw(Bytes().u1(8).u2(b.utf8("text")));
    int inner = b.cls("p/Rich$In");

    // run(I)I: if (x == 0) 0 else 7, then run() of it; a handler over all.
    std::vector<uint8_t> runCode = {0x1a, 0x99, 0, 8, 0x12, static_cast<uint8_t>(intConstant), 0xa7, 0, 4, 0x03,
                                    0xb8, u8(runRef >> 8), u8(runRef), 0xac};
    int runMaxLocals = 1;
    // A handler is start, end, handler pc and catch type. The instructions of run start at 0, 1,
    // 4, 6, 9, 10 and 13: the range 0 to 13 stops before the final ireturn, which is also the
    // handler, and type 0 catches everything.
    std::vector<std::vector<int>> runHandlers = {{0, 13, 13, 0}};
    // Frames at 9 (same) and 10 (one int on the stack).
    Bytes runStackMap = Bytes().u2(2).u1(9).u1(64).u1(1);
    Bytes runLines = Bytes().u2(1).u2(0).u2(10);
    Bytes runLocals;  // made in bytes() from the values below
    // run has 14 bytes, so the range 0 + 14 stops exactly at the end of the code, which is
    // allowed; a length of 15 is one too many.
    int localStart = 0, localLength = 14, localIndex = 0;
    std::string localName = "x", localDescriptor = "I";
    // sw(I)I: a tableswitch 0..1 and a lookupswitch {1, 5}, all to the end.
    std::vector<uint8_t> switchCode = {0x1a, 0xaa, 0, 0, 0, 0, 0, 23, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 23, 0, 0, 0, 23,
                                       0x1a, 0xab, 0, 0, 0, 0, 0, 27, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 27,
                                       0, 0, 0, 5, 0, 0, 0, 27, 0x04, 0xac};
    // invokedynamic takes five bytes, the last two of them zero. ldc2_w then pushes the long,
    // which fills two stack slots, and pop2 removes it, so dyn needs a max_stack of 2 and no
    // locals.
    std::vector<uint8_t> dynCode = {0xba, u8(dynamic >> 8), u8(dynamic), 0, 0, 0x14, u8(longConstant >> 8),
                                    u8(longConstant), 0x58, 0xb1};
    // bytes() reads these values later, so an edit can replace one and leave the rest of the class
    // valid. 0x19 is public static final.
    int fieldFlags = 0x19;
    std::string fieldDescriptor = "I";
    int constantValue = intConstant;
    int innerFlags = 0x09;
    int classFlags = 0x21;
    // Public static: without a receiver the int argument is in slot 0, as iload_0 and runMaxLocals
    // = 1 expect.
    int runFlags = 0x09;
    std::string runName = "run";
    // One annotation with two elements: v is an int constant and w an array of two strings, so a
    // plain value and a nested one are both walked.
    Bytes annotations = Bytes().u2(1).u2(b.utf8("Lp/A;")).u2(2).u2(b.utf8("v")).u1('I').u2(intConstant)
                            .u2(b.utf8("w")).u1('[').u2(2).u1('s').u2(b.utf8("one")).u1('s').u2(b.utf8("two"));
    Bytes bootstrap = Bytes().u2(1).u2(bsmHandle).u2(0);
    std::vector<Bytes> extraClassAttributes;
    std::vector<Bytes> extraRunAttributes;
    bool secondRun = false;

    // In this struct the name hides the type u8, so u8(x) in the initialisers above calls this
    // function. It keeps the low byte: index 300, written as u8(i >> 8), u8(i), gives 1, 44.
    static uint8_t u8(int v) { return static_cast<uint8_t>(v); }

    Bytes codeAttribute(int maxStack, int maxLocals, const std::vector<uint8_t>& bytecode,
                        const std::vector<Bytes>& nested, const std::vector<std::vector<int>>& handlers = {}) {
        return ClassBuilder::attribute(code, b.code(maxStack, maxLocals, bytecode, nested, handlers));
    }

    // Adds the members and attributes to b from the current values, then builds the class. b is
    // not cleared, so call this once per Rich; a second call would add them again. utf8() is still
    // called here, so the pool is not complete before build().
    std::vector<uint8_t> bytes() {
        b.field(fieldFlags, "K", fieldDescriptor,
                {ClassBuilder::attribute(b.utf8("ConstantValue"), Bytes().u2(static_cast<uint32_t>(constantValue)))});
        b.method(0x01, "<init>", "()V",
                 {codeAttribute(1, 1, {0x2a, 0xb7, u8(objectInit >> 8), u8(objectInit), 0xb1}, {})});
        runLocals = Bytes().u2(1).u2(static_cast<uint32_t>(localStart)).u2(static_cast<uint32_t>(localLength))
                        .u2(b.utf8(localName)).u2(b.utf8(localDescriptor)).u2(static_cast<uint32_t>(localIndex));
        std::vector<Bytes> runAttributes = {codeAttribute(
            1, runMaxLocals, runCode,
            {ClassBuilder::attribute(b.utf8("StackMapTable"), runStackMap),
             ClassBuilder::attribute(b.utf8("LineNumberTable"), runLines),
             ClassBuilder::attribute(b.utf8("LocalVariableTable"), runLocals)},
            runHandlers)};
        runAttributes.insert(runAttributes.end(), extraRunAttributes.begin(), extraRunAttributes.end());
        b.method(runFlags, runName, "(I)I", runAttributes);
        if (secondRun) b.method(0x09, "run", "(I)I", {codeAttribute(1, 1, {0x1a, 0xac}, {})});
        // The tableswitch at 1 has its operands from 4 on, and its offsets of 23 lead to 1 + 23 =
        // 24; the lookupswitch at 25 has them from 28 on, and its offsets of 27 lead to 52. The
        // frames stand at these two targets: the first delta is the position itself, 24, and a
        // later one counts from one past the frame before, so 24 + 27 + 1 = 52.
        b.method(0x09, "sw", "(I)I",
                 {codeAttribute(1, 1, switchCode,
                                {ClassBuilder::attribute(b.utf8("StackMapTable"), Bytes().u2(2).u1(24).u1(0xfb).u2(27))})});
        b.method(0x09, "dyn", "()V", {codeAttribute(2, 0, dynCode, {})});
        b.classAttribute(ClassBuilder::attribute(b.utf8("SourceFile"), Bytes().u2(b.utf8("Rich.java"))));
        b.classAttribute(ClassBuilder::attribute(
            b.utf8("InnerClasses"),
            Bytes().u2(1).u2(static_cast<uint32_t>(inner)).u2(static_cast<uint32_t>(self)).u2(b.utf8("In"))
                .u2(static_cast<uint32_t>(innerFlags))));
        b.classAttribute(ClassBuilder::attribute(b.utf8("RuntimeVisibleAnnotations"), annotations));
        b.classAttribute(ClassBuilder::attribute(b.utf8("BootstrapMethods"), bootstrap));
        for (const Bytes& a : extraClassAttributes) b.classAttribute(a);
        std::vector<uint8_t> out = b.build();
        // The access flags follow the pool.
        const size_t flagsAt = 10 + b.poolLength();
        // Magic, the two versions and the pool count take 4 + 2 + 2 + 2 = 10 bytes before the
        // pool's entries. The position is computed after the last utf8() call, since another entry
        // would move the flags.
        out[flagsAt] = static_cast<uint8_t>(classFlags >> 8);
        out[flagsAt + 1] = static_cast<uint8_t>(classFlags);
        return out;
    }
};

TEST(ClassFormat, RealClassesAndTheRichClassPass) {
    const auto classes = realClasses();
    // Without this an empty directory would let the loop pass with nothing checked.
    ASSERT_GE(classes.size(), 5u);
    for (const auto& c : classes) EXPECT_EQ(verdict(c), "ok");
    Rich rich;
    const std::vector<uint8_t> bytes = rich.bytes();
    EXPECT_EQ(verdict(bytes), "ok");
    // The model reads what passes.
    ZVector<unsigned char> v = toVector(bytes);
    DataInput in(&v);
    ClassFile model(in);
    EXPECT_FALSE(model.isInvalid());
}

// One way to spoil the rich class. edit runs before bytes(), while the pool and the values can
// still change.
struct Fault {
    const char* name;
    std::function<void(Rich&)> edit;
    const char* reason;  // a part of the reason given
};

// Each case starts from a new Rich, which passes unchanged, so the refusal comes from the edit
// alone. Where an edit just adds a pool entry, nothing else in the class uses it, so the check has
// to look at unused entries too. Searching for the reason keeps a class refused for some other
// fault from counting as a success.
TEST(ClassFormat, EachFaultIsRefusedWithItsReason) {
    // With runCode[3] = 10 the ifeq at 1 leads to 11, inside the invokestatic at 10; with
    // runCode[8] = 40 the goto at 6 leads to 46, past the 14 bytes. Frame type 249 drops 251 - 249
    // = 2 locals, but run has one. Type 73 is 64 + 9: a frame at 9 with one stack type.
    // switchCode[11] raises the lower bound to 2, above the upper bound 1, and switchCode[39]
    // turns the keys into 9, 5. A line table of one entry takes 2 + 4 bytes, so its extra u2 is
    // left over.
    const std::vector<Fault> faults = {
        {"Methodref class index past the pool", [](Rich& r) { r.b.raw(Bytes().u1(10).u2(999).u2(r.runNat)); },
         "Methodref: constant-pool index 999 is outside the pool"},
        {"Class name onto an Integer", [](Rich& r) { r.b.raw(Bytes().u1(7).u2(r.intConstant)); },
         "is Integer, not Utf8"},
        {"NameAndType name onto a Class", [](Rich& r) { r.b.raw(Bytes().u1(12).u2(r.self).u2(r.intConstant)); },
         "is Class, not Utf8"},
        {"Fieldref onto a method's name and type", [](Rich& r) { r.b.raw(Bytes().u1(9).u2(r.self).u2(r.runNat)); },
         "Fieldref: a descriptor of the wrong kind"},
        {"Methodref to a NameAndType that is a Utf8", [](Rich& r) { r.b.raw(Bytes().u1(10).u2(r.self).u2(r.code)); },
         "is Utf8, not NameAndType"},
        {"Methodref of <clinit>",
         [](Rich& r) {
             // The inner raw() runs first and gives the index of a NameAndType that is legal by
             // itself; the fault is that a Methodref uses it.
             r.b.raw(Bytes().u1(10).u2(r.self).u2(r.b.raw(Bytes().u1(12).u2(r.b.utf8("<clinit>")).u2(r.b.utf8("()V")))));
         },
         "a special method name"},
        {"String onto the second slot of a long", [](Rich& r) { r.b.raw(Bytes().u1(8).u2(r.longConstant + 1)); },
         "is no entry, not Utf8"},
        {"unknown tag", [](Rich& r) { r.b.raw(Bytes().u1(2).u2(0)); }, "unknown or unsupported tag 2"},
        {"dynamic constant", [](Rich& r) { r.b.raw(Bytes().u1(17).u2(0).u2(r.runNat)); }, "unsupported tag 17"},
        {"Utf8 with a zero byte", [](Rich& r) { r.b.raw(Bytes().u1(1).u2(2).u1('a').u1(0)); }, "no modified UTF-8"},
        {"Utf8 with a four-byte form",
         [](Rich& r) { r.b.raw(Bytes().u1(1).u2(4).u1(0xf0).u1(0x9f).u1(0x98).u1(0x80)); }, "no modified UTF-8"},
        {"Utf8 longer than the class", [](Rich& r) { r.b.raw(Bytes().u1(1).u2(60000).u1('a')); },
         "Utf8 constant: needs 60000 bytes"},
        {"illegal class name", [](Rich& r) { r.b.cls("a//b"); }, "Class constant: illegal name"},
        {"illegal field descriptor", [](Rich& r) { r.b.raw(Bytes().u1(12).u2(r.b.utf8("f")).u2(r.b.utf8("Q"))); },
         "NameAndType constant: illegal name or descriptor"},
        {"method descriptor without a return type",
         [](Rich& r) { r.b.raw(Bytes().u1(12).u2(r.b.utf8("m")).u2(r.b.utf8("(I)"))); }, "illegal name or descriptor"},
        {"method handle of kind 10", [](Rich& r) { r.b.raw(Bytes().u1(15).u1(10).u2(r.runRef)); }, "reference kind 10"},
        {"method handle getField of a method", [](Rich& r) { r.b.raw(Bytes().u1(15).u1(1).u2(r.runRef)); },
         "is Methodref, not Fieldref"},
        {"newInvokeSpecial of a plain method", [](Rich& r) { r.b.raw(Bytes().u1(15).u1(8).u2(r.runRef)); },
         "the wrong method name"},
        {"interface flag without abstract", [](Rich& r) { r.classFlags = 0x0201; }, "illegal class modifiers"},
        {"a module", [](Rich& r) { r.classFlags = 0x8000; }, "a module, not a class"},
        {"super class that is an array", [](Rich& r) { r.b.superClass = r.b.cls("[I"); }, "super_class: an array"},
        {"this_class onto a Utf8", [](Rich& r) { r.b.thisClass = r.code; }, "this_class: constant-pool index"},
        {"field flags public and private", [](Rich& r) { r.fieldFlags = 0x0003; }, "illegal modifiers in field 0"},
        {"ConstantValue of the wrong type", [](Rich& r) { r.constantValue = r.longConstant; },
         "ConstantValue: constant-pool index"},
        {"ConstantValue on an object field", [](Rich& r) { r.fieldDescriptor = "Ljava/util/List;"; },
         "a field of a type without constants"},
        {"two methods of one name and descriptor", [](Rich& r) { r.secondRun = true; }, "one name and descriptor twice"},
        {"abstract method with code", [](Rich& r) { r.runFlags = 0x0409; }, "illegal modifiers in method"},
        {"method name with '<'", [](Rich& r) { r.runName = "<run>"; }, "illegal name in method"},
        {"max_locals below the arguments", [](Rich& r) { r.runMaxLocals = 0; }, "max_locals below the arguments"},
        {"undefined opcode", [](Rich& r) { r.runCode[9] = 0xcb; }, "opcode 203 at 9"},
        {"branch into an instruction", [](Rich& r) { r.runCode[3] = 10; }, "a branch to 11, which is no"},
        {"branch past the code", [](Rich& r) { r.runCode[8] = 40; }, "a branch to 46, which is no"},
        {"ldc of a Methodref", [](Rich& r) { r.runCode[5] = static_cast<uint8_t>(r.runRef); },
         "ldc: constant-pool index"},
        {"invokestatic of a field", [](Rich& r) { r.runCode[12] = static_cast<uint8_t>(r.fieldRef); },
         "is Fieldref, not Methodref"},
        {"iload beyond max_locals", [](Rich& r) { r.runCode[0] = 0x1b; }, "local variable 1 beyond max_locals"},
        {"code cut off in an instruction", [](Rich& r) { r.runCode.resize(12); }, "is cut off"},
        {"tableswitch bounds reversed", [](Rich& r) { r.switchCode[11] = 2; }, "tableswitch bounds"},
        {"lookupswitch keys out of order", [](Rich& r) { r.switchCode[39] = 9; }, "lookupswitch keys out of order"},
        {"invokedynamic with a nonzero byte", [](Rich& r) { r.dynCode[4] = 1; }, "invokedynamic operands"},
        {"handler range backwards", [](Rich& r) { r.runHandlers = {{5, 2, 13, 0}}; }, "the range or handler"},
        {"handler inside an instruction", [](Rich& r) { r.runHandlers = {{0, 13, 12, 0}}; }, "the range or handler"},
        {"handler catching an Integer", [](Rich& r) { r.runHandlers = {{0, 13, 13, r.intConstant}}; },
         "is Integer, not Class"},
        {"stack map frame inside an instruction", [](Rich& r) { r.runStackMap = Bytes().u2(1).u1(8); },
         "a frame at 8, which is no instruction"},
        {"stack map reserved frame type", [](Rich& r) { r.runStackMap = Bytes().u2(1).u1(200); },
         "reserved frame type 200"},
        {"stack map chops more than there is", [](Rich& r) { r.runStackMap = Bytes().u2(1).u1(249).u2(9); },
         "chops more locals than there are"},
        {"stack map entries past the attribute", [](Rich& r) { r.runStackMap = Bytes().u2(3).u1(9).u1(64).u1(1); },
         "truncated"},
        {"stack map object type onto a Utf8", [](Rich& r) { r.runStackMap = Bytes().u2(1).u1(73).u1(7).u2(r.code); },
         "is Utf8, not Class"},
        {"local variable past the code", [](Rich& r) { r.localLength = 15; }, "LocalVariableTable: the range"},
        {"local variable of an illegal descriptor", [](Rich& r) { r.localDescriptor = "int"; },
         "an illegal descriptor"},
        {"local variable beyond max_locals", [](Rich& r) { r.localIndex = 1; }, "a slot beyond max_locals"},
        {"line number past the code", [](Rich& r) { r.runLines = Bytes().u2(1).u2(14).u2(1); },
         "LineNumberTable: a pc past the code"},
        {"line number table whose length lies",
         [](Rich& r) { r.runLines = Bytes().u2(1).u2(0).u2(10).u2(0); }, "LineNumberTable: its length says 2 bytes more"},
        {"attribute length past the end",
         [](Rich& r) { r.extraClassAttributes.push_back(Bytes().u2(r.code).u4(0x7fffffff)); },
         "attribute: needs 2147483647 bytes"},
        {"a Code attribute at the class",
         [](Rich& r) { r.extraClassAttributes.push_back(ClassBuilder::attribute(r.code, Bytes())); },
         "attribute: Code in the class"},
        {"two SourceFile attributes",
         [](Rich& r) {
             // The body is a legal Utf8 index, so the repeated name is the one fault.
             r.extraClassAttributes.push_back(ClassBuilder::attribute(r.b.utf8("SourceFile"), Bytes().u2(r.code)));
         },
         "SourceFile twice"},
        {"Deprecated with a body",
         [](Rich& r) {
             // Written by hand as name, four-byte length and body. Deprecated has no content, so
             // the single byte is left over.
             r.extraClassAttributes.push_back(Bytes().u2(r.b.utf8("Deprecated")).u4(1).u1(0));
         },
         "Deprecated: its length says 1 bytes more"},
        {"Exceptions naming a String",
         [](Rich& r) {
             r.extraRunAttributes.push_back(ClassBuilder::attribute(r.b.utf8("Exceptions"), Bytes().u2(1).u2(r.text)));
         },
         "Exceptions: constant-pool index"},
        {"inner class that is its own outer class", [](Rich& r) { r.inner = r.self; }, "its own outer class"},
        {"inner class flags interface without abstract", [](Rich& r) { r.innerFlags = 0x0209; },
         "InnerClasses: illegal modifiers"},
        {"annotation value of an unknown tag",
         [](Rich& r) { r.annotations = Bytes().u2(1).u2(r.code).u2(1).u2(r.code).u1('x').u2(0); }, "unknown tag 120"},
        {"annotation nested too deeply",
         [](Rich& r) {
             // One annotation with one element, whose value is built up below. The Utf8 "Code"
             // serves as type and element name.
             Bytes deep = Bytes().u2(1).u2(r.code).u2(1).u2(r.code);
             // Each step opens an array of one element, whose value is the next array.
             for (int i = 0; i < 70; i++) deep.u1('[').u2(1);
             // The innermost value is a proper string, so the depth is at fault and not a cut-off
             // end.
             deep.u1('s').u2(r.code);
             r.annotations = deep;
         },
         "nested too deeply"},
        {"bootstrap method that is no method handle", [](Rich& r) { r.bootstrap = Bytes().u2(1).u2(r.runRef).u2(0); },
         "BootstrapMethods: constant-pool index"},
        {"no bootstrap method for the InvokeDynamic", [](Rich& r) { r.bootstrap = Bytes().u2(0); },
         "BootstrapMethods: missing or too short"},
    };
    for (const Fault& f : faults) {
        Rich rich;
        f.edit(rich);
        const std::string v = verdict(rich.bytes());
        EXPECT_NE(v.find(f.reason), std::string::npos) << f.name << ": " << v;
    }
}

TEST(ClassFormat, TrailingBytesAndEveryTruncationAreRefused) {
    for (auto bytes : realClasses()) {
        // Starts at 0, where the vector is empty and data() may be null, and stops one byte short
        // of the whole class.
        for (size_t n = 0; n < bytes.size(); n++) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
            ASSERT_NE(verdict(cut), "ok") << n;
        }
        bytes.push_back(0);
        EXPECT_EQ(verdict(bytes), "class file: bytes after its end: 1");
    }
    // A caller that does not want the reason may pass null for it.
    EXPECT_FALSE(checkClassFormat(nullptr, 0, nullptr));
    // A long in the last slot of the pool has no room for its second one.
    const Bytes lastLong = Bytes().u4(0xCAFEBABE).u2(0).u2(52).u2(2).u1(5).u4(0).u4(1);
    // A pool count of 2 leaves index 1 as the last usable one, but the long at 1 also takes index
    // 2.
    EXPECT_EQ(verdict(lastLong.b), "constant pool: the two slots of entry 1 end past the pool");
}

// Bytes that pass the check are bytes the model reads and writes without a
// fatal error, and what it writes passes again.
TEST(ClassFormat, MutantsThatPassAreReadAndWrittenByTheModel) {
    LogCapture quiet;
    // The fixed seed gives the same series of numbers on each run, so a mutant's number in a
    // failure can be found again with the same classes in the same order.
    std::mt19937 random(28);
    const auto classes = realClasses();
    int passed = 0;
    for (int n = 0; n < 20000; n++) {
        std::vector<uint8_t> bytes = classes[random() % classes.size()];
        // One to four changes. Two may hit the same byte or write the value already there, so a
        // mutant can equal its original.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; c++) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        // The model is given just what the check lets through; a refused mutant has nothing more
        // to show.
        if (verdict(bytes) != "ok") continue;
        passed++;
        ZVector<unsigned char> in = toVector(bytes);
        ZVector<unsigned char> out;
        try {
            DataInput input(&in);
            ClassFile model(input);
            ASSERT_FALSE(model.isInvalid()) << n;
            DataOutput output(&out);
            model.write(output);
        } catch (const ZORRuntimeException&) {
            // A fatal error in the model arrives as an exception; the mutant's number and the
            // captured log go into the failure.
            FAIL() << "mutant " << n << ": " << quiet.text();
        }
        // The output need not equal the input byte for byte, but it has to pass the check again.
        EXPECT_EQ(verdict(std::vector<uint8_t>(out.data, out.data + out.size)), "ok") << n;
    }
    // Guards against a check that refuses nearly everything, which would leave the model untested:
    // more than 500 of the 20000 mutants must get this far.
    EXPECT_GT(passed, 500);
}

// The expected answer of each function for one text; slots is -1 where the text is no method
// descriptor.
struct NameCase {
    const char* text;
    bool utf8, className, fieldName, methodName, fieldDescriptor;
    int slots;
};

TEST(ClassFormat, NamesAndDescriptors) {
    // Names and descriptors are separate questions: "(V)V" is a legal name but no descriptor, as
    // void cannot be a parameter. A long or double counts two slots, an array or object one, so
    // (IJ[DLa/B;) gives 1 + 2 + 1 + 1 = 5. "<init>" is the one text with '<' here that is a method
    // name.
    const std::vector<NameCase> cases = {
        {"java/lang/String", true, true, false, false, false, -1},
        {"a", true, true, true, true, false, -1},
        {"<init>", true, true, true, true, false, -1},
        {"<x>", true, true, true, false, false, -1},
        {"a.b", true, false, false, false, false, -1},
        {"/a", true, false, false, false, false, -1},
        {"a/", true, false, false, false, false, -1},
        {"[I", true, false, false, false, true, -1},
        {"[[Ljava/lang/Object;", true, false, false, false, true, -1},
        {"Ljava/lang/Object;", true, false, false, false, true, -1},
        {"L;", true, false, false, false, false, -1},
        {"La)b;", true, false, false, false, false, -1},
        {"(La(b;)V", true, false, false, false, false, -1},
        {"(La/B;)La/)C;", true, false, false, false, false, -1},
        {"V", true, true, true, true, false, -1},
        {"()V", true, true, true, true, false, 0},
        {"(IJ[DLa/B;)La/C;", true, false, false, false, false, 5},
        {"(V)V", true, true, true, true, false, -1},
        {"(I)", true, true, true, true, false, -1},
        {"(I)VV", true, true, true, true, false, -1},
        {"", true, false, false, false, false, -1},
    };
    for (const NameCase& c : cases) {
        const u8* t = reinterpret_cast<const u8*>(c.text);
        const i32 n = static_cast<i32>(std::strlen(c.text));
        EXPECT_EQ(isModifiedUtf8(t, n, 52), c.utf8) << c.text;
        EXPECT_EQ(isClassName(t, n), c.className) << c.text;
        EXPECT_EQ(isFieldName(t, n), c.fieldName) << c.text;
        EXPECT_EQ(isMethodName(t, n), c.methodName) << c.text;
        EXPECT_EQ(isFieldDescriptor(t, n), c.fieldDescriptor) << c.text;
        EXPECT_EQ(parameterSlots(t, n), c.slots) << c.text;
    }
    // 255 dimensions are the limit: 256 brackets are refused, and substr(1) leaves 255, which
    // pass.
    std::string deep(256, '[');
    EXPECT_FALSE(isFieldDescriptor(reinterpret_cast<const u8*>((deep + "I").data()), 257));
    EXPECT_TRUE(isFieldDescriptor(reinterpret_cast<const u8*>((deep.substr(1) + "I").data()), 256));
    const u8 zero[] = {0xc0, 0x80};        // the two-byte zero
    const u8 overlong[] = {0xc1, 0x81};    // 'A' in two bytes
    const u8 surrogate[] = {0xed, 0xa0, 0x80};
    const u8 cut[] = {0xe2, 0x82};
    EXPECT_TRUE(isModifiedUtf8(zero, 2, 52));
    EXPECT_FALSE(isModifiedUtf8(overlong, 2, 52));
    // The same bytes pass for class version 47 and fail for 52, so the version has to reach this
    // function.
    EXPECT_TRUE(isModifiedUtf8(overlong, 2, 47));
    // A lone surrogate is accepted: modified UTF-8 writes each half of a surrogate pair as three
    // bytes of its own.
    EXPECT_TRUE(isModifiedUtf8(surrogate, 3, 52));
    // 0xe2 opens a three-byte form, and the third byte is not there.
    EXPECT_FALSE(isModifiedUtf8(cut, 2, 52));
}

}  // namespace
