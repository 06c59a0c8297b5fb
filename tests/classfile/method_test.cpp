/*
 * Tests what a MethodInfo reports about its descriptor, flags and declared exceptions, and what
 * happens to the frame table of its code when the class is written. Classes are assembled in
 * memory and parsed with readClass; where output matters they go through writeClass and are parsed
 * again. Decoded frames are kept apart from the attribute list, so a StackMapTable attribute
 * serves the write and is removed afterwards. The tests see this by comparing lengths and
 * attributes around the write.
 */
#include <gtest/gtest.h>

#include "ClassBuilder.h"
#include "RichClass.h"
#include "classfile/AttributeNames.h"
#include "classfile/CodeAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/StackMapFrame.h"
#include "foundation/LogCapture.h"

namespace {

std::vector<std::string> parameters(const char* descriptor) {
    ZVector<ZString> list;
    MethodInfo::splitParameterTypes(ZString(descriptor), list);
    std::vector<std::string> out;
    for (i32 i = 0; i < list.size; i++) out.push_back(str(list[i]));
    return out;
}

TEST(MethodTest, DescriptorsSplitIntoParameterTypes) {
    using V = std::vector<std::string>;
    struct Case {
        const char* descriptor;
        V types;
    };
    // Array brackets stay with their element type, so [[D is one parameter. Malformed text is not
    // fatal: without an opening parenthesis, or with an array that has no element, the list stays
    // empty. A class name without its semicolon runs to the end of the text and has one added.
    const Case cases[] = {
        {"(IJLjava/lang/String;[[D[Ljava/util/List;)V", {"I", "J", "Ljava/lang/String;", "[[D", "[Ljava/util/List;"}},
        {"()V", {}},
        {"no parenthesis", {}},
        {"(Z)V", {"Z"}},
        {"(BCSFD[Z)[I", {"B", "C", "S", "F", "D", "[Z"}},
        {"(La;Lb;)V", {"La;", "Lb;"}},
        {"(Lunterminated)V", {"Lunterminated)V;"}},
        {"([", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parameters(c.descriptor), c.types) << c.descriptor;
}

TEST(MethodTest, QueriesOfAMethod) {
    ClassBuilder b;
    // 0x1049 is synthetic 0x1000, bridge 0x0040, static 0x0008 and public 0x0001.
    b.method(0x1049, "bridge", "(I)[Ljava/lang/Object;");
    // Native 0x0100 plus private 0x0002, so that 0x0002 is left after clearNative.
    b.method(0x0102, "nat", "()V");
    b.method(0x0001, "odd", "noparens");
    auto c = readClass(b.build());
    MethodInfo* bridge = c->getMethods()[0];
    EXPECT_EQ(str(bridge->getReturnType()), "[Ljava/lang/Object;");
    EXPECT_FALSE(bridge->returnsVoid());
    EXPECT_TRUE(bridge->isBridgeSynthetic());
    EXPECT_TRUE(bridge->isStatic());
    EXPECT_TRUE(bridge->isPublic());
    EXPECT_EQ(bridge->getCodeAttribute(), nullptr);
    MethodInfo* nat = c->getMethods()[1];
    EXPECT_TRUE(nat->isNative());
    EXPECT_TRUE(nat->isPrivate());
    EXPECT_TRUE(nat->returnsVoid());
    nat->clearNative();
    EXPECT_FALSE(nat->isNative());
    EXPECT_EQ(nat->getAccessFlags(), 0x0002);
    // With no closing parenthesis to look behind, the whole descriptor comes back as the return
    // type.
    EXPECT_EQ(str(c->getMethods()[2]->getReturnType()), "noparens");
    EXPECT_TRUE(nat->hasSameNameAndDescriptor(nat->getNameIndex(), nat->getDescriptorIndex()));
    // Index 0 names no constant, and passing it is fatal where a mere mismatch would give false.
    EXPECT_NE(fatalLineOf([&] { nat->hasSameNameAndDescriptor(0, 1); }).find("assertion failed"), std::string::npos);
}

TEST(MethodTest, ExceptionNamesOfEveryExceptionsAttribute) {
    ClassBuilder b;
    int exceptions = b.utf8("Exceptions");
    int a = b.cls("p/A");
    int e = b.cls("p/B");
    int d = b.cls("p/D");
    // The names are spread over two Exceptions attributes, two in the first and one in the second,
    // and must come out as one list of three in that order.
    b.method(0x01, "m", "()V",
             {ClassBuilder::attribute(exceptions, Bytes().u2(2).u2(static_cast<uint32_t>(a)).u2(static_cast<uint32_t>(e))),
              ClassBuilder::attribute(exceptions, Bytes().u2(1).u2(static_cast<uint32_t>(d)))});
    auto c = readClass(b.build());
    ZVector<ZString> names;
    c->getMethods()[0]->getExceptionClassNames(&names);
    ASSERT_EQ(names.size, 3);
    EXPECT_EQ(str(names[0]), "p/A");
    EXPECT_EQ(str(names[2]), "p/D");
}

TEST(MethodTest, FrameTableIsBuiltOnlyForTheWrite) {
    auto c = readClass(richClass(52).build());
    MethodInfo* init = c->getMethods()[0];
    MethodInfo* foo = c->getMethods()[1];
    CodeAttribute* initCode = init->getCodeAttribute();
    CodeAttribute* fooCode = foo->getCodeAttribute();
    ASSERT_EQ(initCode->getFrames().size, 1);
    // Measured before the write; a table left behind would change foo's length and attribute
    // count.
    i32 initLength = initCode->getLength();
    i32 fooLength = fooCode->getLength();
    i32 fooAttributes = fooCode->getAttributes().size;
    std::vector<uint8_t> out = writeClass(*c);
    EXPECT_EQ(initCode->getLength(), initLength);
    EXPECT_EQ(fooCode->getLength(), fooLength);
    EXPECT_EQ(fooCode->getAttributes().size, fooAttributes);
    // The written class has a frame table for foo only.
    auto again = readClass(out);
    // A count of one is the entry frame alone, which has no entry in a table.
    EXPECT_EQ(again->getMethods()[0]->getCodeAttribute()->getFrames().size, 1);
    EXPECT_EQ(again->getMethods()[1]->getCodeAttribute()->getFrames().size, 2);
}

TEST(MethodTest, CopiedAttributesCarryTheFrameTableUntilTheNextWrite) {
    auto c = readClass(richClass(52).build());
    MethodInfo* foo = c->getMethods()[1];
    MethodInfo* other = c->getMethods()[2];
    other->copyAttributesFrom(foo);
    ASSERT_EQ(other->getAttributes().size, foo->getAttributes().size);
    CodeAttribute* copy = other->getCodeAttribute();
    ASSERT_NE(copy, nullptr);
    // The copy has its frames as a StackMapTable attribute and not in decoded form, which is why
    // the attribute can be found before the write.
    EXPECT_FALSE(copy->areFramesInUse());
    const ZString& table = AttributeNames::get().stackMapTable;
    EXPECT_NE(copy->findAttribute(table), nullptr);
    std::vector<uint8_t> first = writeClass(*c);
    EXPECT_EQ(copy->findAttribute(table), nullptr) << "the write removed it";
    auto again = readClass(first);
    // The table was written before it was removed from the copy, so the class read back has foo's
    // two frames in the other method as well.
    EXPECT_EQ(again->getMethods()[2]->getCodeAttribute()->getFrames().size, 2);
    EXPECT_EQ(again->getMethods()[2]->getCodeAttribute()->getCodeLength(), foo->getCodeAttribute()->getCodeLength());
    EXPECT_NE(fatalLineOf([&] { other->copyAttributesFrom(nullptr); }).find("value is NULL"), std::string::npos);
}

}  // namespace
