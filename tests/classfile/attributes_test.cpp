/*
 * Reads single attributes from hand-made bytes and checks what the model makes of them. A test
 * first adds the names and classes it needs to a ClassBuilder, then creates the fixture, whose
 * class supplies the constant pool, and passes attribute bytes to its read(). Writing the
 * attribute back and comparing bytes shows whether anything was lost. Broken input must end in a
 * fatal failure, and the last test covers the Code attribute given to a method that had none.
 */
#include <gtest/gtest.h>

#include "ClassBuilder.h"
#include "RichClass.h"
#include "classfile/AttributeInfoReader.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ExceptionsAttribute.h"
#include "classfile/InnerClassesAttribute.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/UnknownAttribute.h"
#include "foundation/LogCapture.h"

namespace {

// Reads one attribute from bytes against the pool of a class built by b.
struct AttributeFixture {
    // Builds the class at once, so every constant an attribute refers to must be in the builder
    // before the fixture is created.
    explicit AttributeFixture(ClassBuilder& b) : classFile(readClass(b.build())) {}

    // The kind of attribute is chosen by the reader from the name index in the first two bytes, so
    // callers cast the result to the type they expect. The fixture owns it, and the pointer is
    // valid as long as the fixture lives.
    AttributeInfo* read(const Bytes& attribute) {
        // A member and not a local, so the input outlives the call. The next read replaces it.
        bytes = toVector(attribute.b);
        DataInput in(&bytes);
        AttributeInfo* a = AttributeInfoReader::read(in, &classFile->getConstantPool());
        owned.emplace_back(a);
        return a;
    }

    // The result includes the six header bytes (name index and length), which makes it comparable
    // with what ClassBuilder::attribute returns.
    std::vector<uint8_t> write(AttributeInfo* a) {
        ZVector<unsigned char> v;
        DataOutput out(&v);
        a->write(out);
        return std::vector<uint8_t>(v.data, v.data + v.size);
    }

    std::unique_ptr<ClassFile> classFile;
    ZVector<unsigned char> bytes;
    std::vector<std::unique_ptr<AttributeInfo>> owned;
};

TEST(AttributesTest, LineNumbersShiftRemapAndLookUp) {
    ClassBuilder b;
    int name = b.utf8("LineNumberTable");
    AttributeFixture f(b);
    auto* t = static_cast<LineNumberTableAttribute*>(
        f.read(ClassBuilder::attribute(name, Bytes().u2(3).u2(0).u2(10).u2(5).u2(11).u2(9).u2(12))));
    // Offsets 0, 5 and 9 become 0, 8 and 12: the entry at 0 stays, so the start of the method
    // keeps its line.
    t->shiftOffsets(3);
    const auto& n = t->getLineNumbers();
    EXPECT_EQ(n[0]->startPc, 0);
    EXPECT_EQ(n[1]->startPc, 8);
    EXPECT_EQ(n[2]->startPc, 12);
    // The line is that of the last entry at or before the offset: 4 lies between 0 and 8 and gives
    // 10, and 100 is beyond the last entry and gives 12.
    EXPECT_EQ(t->getLineNumber(4), 10);
    EXPECT_EQ(t->getLineNumber(8), 11);
    EXPECT_EQ(t->getLineNumber(100), 12);
    // Indexed by the old offset and holding the new one. It must reach past the largest start
    // offset, here 12; the entry for 0 is already 0.
    i32 map[20] = {};
    map[8] = 2;
    map[12] = 19;
    t->remapOffsets(map);
    EXPECT_EQ(n[0]->startPc, 0);
    EXPECT_EQ(n[1]->startPc, 2);
    EXPECT_EQ(n[2]->startPc, 19);
    EXPECT_EQ(f.write(t), ClassBuilder::attribute(name, Bytes().u2(3).u2(0).u2(10).u2(2).u2(11).u2(19).u2(12)).b);
    EXPECT_NE(fatalLineOf([&] { t->shiftOffsets(-1); }).find("assertion failed"), std::string::npos);

    // The only entry starts at offset 2, so offsets 0 and 1 have no line, which is reported as 0.
    // An empty table gives the same answer.
    auto* late = static_cast<LineNumberTableAttribute*>(f.read(ClassBuilder::attribute(name, Bytes().u2(1).u2(2).u2(7))));
    EXPECT_EQ(late->getLineNumber(0), 0);
    EXPECT_EQ(late->getLineNumber(1), 0);
    EXPECT_EQ(late->getLineNumber(2), 7);
    auto* empty = static_cast<LineNumberTableAttribute*>(f.read(ClassBuilder::attribute(name, Bytes().u2(0))));
    EXPECT_EQ(empty->getLineNumber(5), 0);
}

TEST(AttributesTest, InnerClassNamesOfThisClassOnly) {
    ClassBuilder b("p/C");
    int name = b.utf8("InnerClasses");
    int outer = b.cls("p/Outer");
    int member1 = b.cls("p/C$A");
    int member2 = b.cls("p/C$B");
    int foreign = b.cls("p/D$E");
    int local = b.cls("p/C$1");
    // Each entry has four values: inner class, outer class, simple name and flags. Three of the
    // five should be reported: the two with this class as outer class, and the local class, whose
    // outer index is 0. The two with p/Outer as outer class are left out.
    Bytes body;
    body.u2(5);
    body.u2(static_cast<uint32_t>(b.thisClass)).u2(static_cast<uint32_t>(outer)).u2(0).u2(0);  // this class itself
    body.u2(static_cast<uint32_t>(member1)).u2(static_cast<uint32_t>(b.thisClass)).u2(0).u2(0);
    body.u2(static_cast<uint32_t>(foreign)).u2(static_cast<uint32_t>(outer)).u2(0).u2(0);
    body.u2(static_cast<uint32_t>(member2)).u2(static_cast<uint32_t>(b.thisClass)).u2(0).u2(0);
    body.u2(static_cast<uint32_t>(local)).u2(0).u2(0).u2(0);
    AttributeFixture f(b);
    auto* a = static_cast<InnerClassesAttribute*>(f.read(ClassBuilder::attribute(name, body)));
    ZVector<ZString> names;
    a->getInnerClassNames(f.classFile->getConstantPool(), b.thisClass, &names);
    ASSERT_EQ(names.size, 3);
    // Names are returned with dots for slashes, in the order of the table.
    EXPECT_EQ(str(names[0]), "p.C$A");
    EXPECT_EQ(str(names[1]), "p.C$B");
    EXPECT_EQ(str(names[2]), "p.C$1");
    // The selection affects the names only; writing keeps all five entries.
    EXPECT_EQ(f.write(a), ClassBuilder::attribute(name, body).b);
}

TEST(AttributesTest, RawAndStructuredBodiesWriteBackUnchanged) {
    ClassBuilder b;
    int unknown = b.utf8("Whatever");
    int deprecated = b.utf8("Deprecated");
    int locals = b.utf8("LocalVariableTable");
    int exceptions = b.utf8("Exceptions");
    int e1 = b.cls("java/io/IOException");
    int e2 = b.cls("java/lang/Error");
    AttributeFixture f(b);
    Bytes empty = ClassBuilder::attribute(unknown, Bytes());
    AttributeInfo* raw = f.read(empty);
    EXPECT_NE(dynamic_cast<UnknownAttribute*>(raw), nullptr);
    // Two bytes of name index and four of length: an empty body leaves just the header.
    EXPECT_EQ(f.write(raw).size(), 6u);
    Bytes some = ClassBuilder::attribute(unknown, Bytes().u4(0xDEADBEEF).u1(0));
    EXPECT_EQ(f.write(f.read(some)), some.b);
    // Two variables: offset 0, length 9, slot 0, and offset 3, length 6, slot 2. Name and
    // descriptor are both entry 1, the Utf8 text "C" from the builder, as the reader needs valid
    // indexes there.
    Bytes lv = ClassBuilder::attribute(locals, Bytes().u2(2).u2(0).u2(9).u2(1).u2(1).u2(0).u2(3).u2(6).u2(1).u2(1).u2(2));
    auto* table = static_cast<LocalVariableTableAttribute*>(f.read(lv));
    EXPECT_EQ(f.write(table), lv.b);
    // Start and length are set separately. Moving the start from 3 to 4 and the length from 6 to 5
    // leaves the end at 9.
    table->getEntries()[1]->setStartPc(4);
    table->getEntries()[1]->setLength(5);
    EXPECT_EQ(table->getEntries()[1]->getStartPc(), 4);
    EXPECT_NE(fatalLineOf([&] { table->getEntries()[0]->setLength(-1); }).find("assertion failed"), std::string::npos);
    Bytes ex = ClassBuilder::attribute(exceptions, Bytes().u2(2).u2(static_cast<uint32_t>(e1)).u2(static_cast<uint32_t>(e2)));
    auto* exc = static_cast<ExceptionsAttribute*>(f.read(ex));
    ZVector<ZString> names;
    exc->getExceptionClassNames(&f.classFile->getConstantPool(), &names);
    ASSERT_EQ(names.size, 2);
    // These names keep their slashes, unlike those of the InnerClasses attribute.
    EXPECT_EQ(str(names[1]), "java/lang/Error");
    EXPECT_EQ(f.write(exc), ex.b);
    EXPECT_EQ(f.write(f.read(ClassBuilder::attribute(deprecated, Bytes()))).size(), 6u);
}

TEST(AttributesTest, MalformedAttributesAreFatal) {
    ClassBuilder b;
    int deprecated = b.utf8("Deprecated");
    int constantValue = b.utf8("ConstantValue");
    int locals = b.utf8("LocalVariableTable");
    int code = b.utf8("Code");
    int unknown = b.utf8("Whatever");
    int notUtf8 = b.cls("X");
    struct Case {
        const char* what;
        Bytes attribute;
    };
    // Every case breaks one rule. Some bodies are written without ClassBuilder::attribute because
    // the length itself is wrong: 0xFFFFFFFF is -1 as a signed number, and 0x7FFFFFFF is followed
    // by a single byte. A code length must be from 1 to 65535, so 0 and 65536 lie just outside on
    // either side.
    Case cases[] = {
        {"deprecated with a body", Bytes().u2(static_cast<uint32_t>(deprecated)).u4(1).u1(0)},
        {"constant value index 0", ClassBuilder::attribute(constantValue, Bytes().u2(0))},
        {"local variable name 0", ClassBuilder::attribute(locals, Bytes().u2(1).u2(0).u2(1).u2(0).u2(1).u2(0))},
        {"name not a Utf8 entry", ClassBuilder::attribute(notUtf8, Bytes())},
        {"name outside the pool", ClassBuilder::attribute(999, Bytes())},
        {"negative length", Bytes().u2(static_cast<uint32_t>(unknown)).u4(0xFFFFFFFF)},
        {"length beyond the input", Bytes().u2(static_cast<uint32_t>(unknown)).u4(0x7FFFFFFF).u1(0)},
        {"code length 0", ClassBuilder::attribute(code, Bytes().u2(0).u2(0).u4(0).u2(0).u2(0))},
        {"code length 65536", ClassBuilder::attribute(code, Bytes().u2(0).u2(0).u4(65536).u2(0).u2(0))},
        {"exception range empty",
         ClassBuilder::attribute(code, Bytes().u2(0).u2(0).u4(1).u1(0xB1).u2(1).u2(0).u2(0).u2(0).u2(0).u2(0))},
    };
    for (Case& c : cases) {
        // A new fixture for each case, so that no case depends on what an earlier failure left
        // behind.
        AttributeFixture f(b);
        std::string line = fatalLineOf([&] { f.read(c.attribute); });
        // Only the start of the logged line is compared, so the test does not depend on the
        // wording of each message.
        EXPECT_EQ(line.rfind("error at ", 0), 0u) << c.what << ": " << line;
    }
}

TEST(AttributesTest, CodeAttributeOfANewMethod) {
    ClassBuilder b;
    // The new attribute needs its name in the pool, and the builder does not add it by itself.
    b.utf8("Code");
    b.method(0x09, "m", "()V");
    auto c = readClass(b.build());
    MethodInfo* m = c->getMethods()[0];
    CodeAttribute* code = m->addCodeAttribute();
    EXPECT_EQ(m->getCodeAttribute(), code);
    ZVector<unsigned char> v;
    DataOutput out(&v);
    code->write(out);
    std::vector<uint8_t> body(v.data + 6, v.data + v.size);
    // The length leaves out the header: stack 2, locals 2, code length 4, one byte of code,
    // exception count 2 and attribute count 2 make 13. The single instruction is a return (0xB1),
    // since code must not be empty.
    EXPECT_EQ(code->getLength(), 13);
    EXPECT_EQ(body, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 0xB1, 0, 0, 0, 0}));

    // The same method in a class whose pool lacks the text "Code": adding the attribute must fail
    // and not write an invalid name index.
    ClassBuilder without;
    without.method(0x09, "m", "()V");
    auto d = readClass(without.build());
    EXPECT_NE(fatalLineOf([&] { d->getMethods()[0]->addCodeAttribute(); }).find("assertion failed"), std::string::npos);
}

}  // namespace
