/*
 * Tests the decoding and encoding of stack map frames, the frames derived from a method's entry
 * frame, and the verification types they hold. FrameFixture wraps a given table in a class with
 * one method, read parses it, and writtenTable encodes the frames again for a byte comparison. A
 * frame is encoded as a difference from the one before it, so both directions must go through the
 * list in order. Frame 0 is the entry frame at offset -1, which follows from the method's
 * descriptor and has no entry in the table.
 */
#include <gtest/gtest.h>

#include "ClassBuilder.h"
#include "classfile/CodeAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/StackMapFrame.h"
#include "classfile/VerificationType.h"
#include "foundation/LogCapture.h"

namespace {

// A plain pair to write expected lists with. Data is -1 for tags that carry none, a class index
// for Object and a code offset for Uninitialized.
struct Type {
    i32 tag;
    i32 data;
};

std::vector<Type> typesOf(const ZVector<VerificationType>& v) {
    std::vector<Type> out;
    for (i32 i = 0; i < v.size; i++) out.push_back({v[i].tag, v[i].data});
    return out;
}

// EXPECT_EQ on vectors of Type needs this operator; it is found from inside the standard library
// because it shares Type's namespace.
bool operator==(const Type& a, const Type& b) {
    return a.tag == b.tag && a.data == b.data;
}

// A class of major version 52 whose one method has the given frame table.
struct FrameFixture {
    // The table is the attribute body starting with its entry count. An empty one leaves the
    // attribute out, so the method has its entry frame alone.
    FrameFixture(int flags, const std::string& name, const std::string& descriptor, const Bytes& table,
                 const std::string& className = "C") : b(className) {
        // Put in the constant pool up front, so that a String parameter resolves to this known
        // index.
        stringClass = b.cls("java/lang/String");
        int code = b.utf8("Code");
        int stackMapTable = b.utf8("StackMapTable");
        // 199 nops and a return, enough for the largest offset in the tables below, 107.
        std::vector<uint8_t> bytecode(200, 0);  // nops
        bytecode.back() = 0xB1;
        std::vector<Bytes> nested;
        if (table.size() > 0) nested.push_back(ClassBuilder::attribute(stackMapTable, table));
        b.method(flags, name, descriptor, {ClassBuilder::attribute(code, b.code(4, 8, bytecode, nested))});
        bytes = b.build();
    }

    std::unique_ptr<ClassFile> read() { return readClass(bytes); }
    static ZVector<StackMapFrame*>& frames(ClassFile& c) { return c.getMethods()[0]->getCodeAttribute()->getFrames(); }

    // The StackMapTable body written for the method.
    static std::vector<uint8_t> writtenTable(ClassFile& c) {
        CodeAttribute* code = c.getMethods()[0]->getCodeAttribute();
        ZVector<StackMapFrame*>& f = code->getFrames();
        ZVector<unsigned char> v;
        DataOutput out(&v);
        // The entry frame is not stored, so the count is one less than the list size.
        out.writeShort(f.size - 1);
        // Starts at 1 because each frame needs its predecessor to be encoded.
        for (i32 i = 1; i < f.size; i++) f[i]->write(f[i - 1], out);
        return std::vector<uint8_t>(v.data, v.data + v.size);
    }

    ClassBuilder b;
    int stringClass;
    std::vector<uint8_t> bytes;
};

TEST(StackMapFrameTest, InitialFrames) {
    {
        // Until a constructor has called another one, its this is uninitialised.
        FrameFixture f(0x01, "<init>", "()V", Bytes());
        auto c = f.read();
        EXPECT_EQ(typesOf(FrameFixture::frames(*c)[0]->locals),
                  (std::vector<Type>{{ITEM_UninitializedThis, f.b.thisClass}}));
        EXPECT_EQ(FrameFixture::frames(*c)[0]->getOffset(), -1);
    }
    {
        // Object has no superclass constructor to call, so its this counts as initialised from the
        // start.
        FrameFixture f(0x01, "<init>", "()V", Bytes(), "java/lang/Object");
        auto c = f.read();
        EXPECT_EQ(typesOf(FrameFixture::frames(*c)[0]->locals), (std::vector<Type>{{ITEM_Object, f.b.thisClass}}));
    }
    {
        // A static method has no this, and there are no parameters either.
        FrameFixture f(0x08, "<clinit>", "()V", Bytes());
        auto c = f.read();
        EXPECT_TRUE(FrameFixture::frames(*c)[0]->locals.size == 0);
    }
    {
        FrameFixture f(0x01, "foo", "(JLjava/lang/String;[I)V", Bytes());
        auto c = f.read();
        // Gives the entry that the frame refers to; an array of a primitive is an Object type
        // named by its descriptor. The long before it takes one entry in the list, not two.
        i32 intArray = c->getOrAddClass(c->getOrAddUtf8(ZString("[I")));
        EXPECT_EQ(typesOf(FrameFixture::frames(*c)[0]->locals),
                  (std::vector<Type>{{ITEM_Object, f.b.thisClass}, {ITEM_Long, -1}, {ITEM_Object, f.stringClass},
                                     {ITEM_Object, intArray}}));
    }
}

TEST(StackMapFrameTest, DecodesAndReencodesTheSameEntries) {
    // The bytes can match again because each entry has the form that the encoder itself would
    // pick. A frame with one stack item holds its delta in the type byte up to 63, so a delta of
    // 70 takes the long form 247; a delta of 100 needs 251 for the same reason.
    const std::vector<Bytes> tables = {
        Bytes().u2(3).u1(3).u1(66).u1(ITEM_Integer).u1(252).u2(10).u1(ITEM_Float),
        // same locals, one stack item, delta 70: 247
        Bytes().u2(1).u1(247).u2(70).u1(ITEM_Null),
        // append two, chop one, same frame extended, full frame with a stack
        Bytes().u2(4).u1(253).u2(1).u1(ITEM_Integer).u1(ITEM_Double).u1(250).u2(2).u1(251).u2(100)
            .u1(255).u2(1).u2(2).u1(ITEM_Top).u1(ITEM_Object).u2(1).u2(2).u1(ITEM_Uninitialized).u2(5).u1(ITEM_Long),
    };
    for (const Bytes& table : tables) {
        FrameFixture f(0x09, "m", "(IJ)V", table);
        auto c = f.read();
        EXPECT_EQ(FrameFixture::writtenTable(*c), table.b);
        // The same comparison after a full write and read of the class, which also covers the
        // attribute around the frames.
        auto again = readClass(writeClass(*c));
        EXPECT_EQ(FrameFixture::writtenTable(*again), table.b);
    }
    FrameFixture f(0x09, "m", "(IJ)V", tables[0]);
    auto c = f.read();
    auto& frames = FrameFixture::frames(*c);
    ASSERT_EQ(frames.size, 4);
    // An offset is the previous one plus the delta plus one: -1 + 3 + 1 = 3, then 3 + 2 + 1 = 6
    // with the delta 2 from type 66, then 6 + 10 + 1 = 17.
    EXPECT_EQ(frames[1]->getOffset(), 3);
    EXPECT_EQ(frames[2]->getOffset(), 6);
    EXPECT_EQ(frames[3]->getOffset(), 17);
    EXPECT_EQ(typesOf(frames[2]->stack), (std::vector<Type>{{ITEM_Integer, -1}}));
    EXPECT_EQ(typesOf(frames[3]->locals), (std::vector<Type>{{ITEM_Integer, -1}, {ITEM_Long, -1}, {ITEM_Float, -1}}));
}

TEST(StackMapFrameTest, EncoderChoosesTheFrameType) {
    FrameFixture f(0x09, "m", "(I)V", Bytes());
    auto c = f.read();
    StackMapFrame* initial = FrameFixture::frames(*c)[0];
    // The previous frame is the entry frame at -1, so the delta written equals the frame's own
    // offset.
    auto encoded = [&](StackMapFrame& frame) {
        ZVector<unsigned char> v;
        DataOutput out(&v);
        frame.write(initial, out);
        return std::vector<uint8_t>(v.data, v.data + v.size);
    };
    // The append form holds one to three extra locals, so a fourth forces a full frame.
    StackMapFrame grownByFour(initial, 9, VerificationType(), -1);
    for (int i = 0; i < 4; i++) grownByFour.locals.add(VerificationType(ITEM_Integer, -1));
    EXPECT_EQ(encoded(grownByFour)[0], 255) << "four more locals are a full frame";
    StackMapFrame grownByThree(initial, 9, VerificationType(), -1);
    for (int i = 0; i < 3; i++) grownByThree.locals.add(VerificationType(ITEM_Float, -1));
    // 254 is 251 plus the three added locals, then the delta 9 in two bytes and three Float tags.
    EXPECT_EQ(encoded(grownByThree), (std::vector<uint8_t>{254, 0, 9, 2, 2, 2}));
    StackMapFrame otherObject(initial, 70, VerificationType(ITEM_Object, 3), -1);
    // The delta of 70 takes two bytes, followed by the Object tag 7 and the class index 3.
    EXPECT_EQ(encoded(otherObject), (std::vector<uint8_t>{247, 0, 70, 7, 0, 3}));
    otherObject.locals.data[0] = VerificationType(ITEM_Object, 1);
    StackMapFrame dataDiffers(initial, 5, VerificationType(), -1);
    dataDiffers.locals = otherObject.locals;
    StackMapFrame objectPrevious(initial, 2, VerificationType(), -1);
    // Both frames now have one Object local, index 1 here against 2 in the previous frame. Equal
    // tags and counts are not enough for a short form.
    objectPrevious.locals.data[0] = VerificationType(ITEM_Object, 2);
    ZVector<unsigned char> v;
    DataOutput out(&v);
    dataDiffers.write(&objectPrevious, out);
    EXPECT_EQ(v[0], 255) << "an Object entry with other data differs";
    StackMapFrame same(initial, 3, VerificationType(), -1);
    EXPECT_EQ(encoded(same), (std::vector<uint8_t>{3}));
    // Offset -1 after a frame at -1 gives a delta of -1, which cannot be stored.
    StackMapFrame backwards(initial, -1, VerificationType(), -1);
    EXPECT_NE(fatalLineOf([&] { encoded(backwards); }).find("assertion failed"), std::string::npos);
}

TEST(StackMapFrameTest, DerivedFramesTurnUninitializedThisAfterTheConstructorCall) {
    FrameFixture f(0x01, "<init>", "(I)V", Bytes());
    auto c = f.read();
    StackMapFrame* initial = FrameFixture::frames(*c)[0];
    // The last argument is the offset of the constructor call. Offset 4 comes before the call at
    // 10, so this stays uninitialised; the frame at 11 comes after it and has Object in its place.
    StackMapFrame before(initial, 4, VerificationType(ITEM_Integer, -1), 10);
    EXPECT_EQ(before.locals[0].tag, ITEM_UninitializedThis);
    EXPECT_EQ(typesOf(before.stack), (std::vector<Type>{{ITEM_Integer, -1}}));
    StackMapFrame after(initial, 11, VerificationType(), 10);
    EXPECT_EQ(typesOf(after.locals), (std::vector<Type>{{ITEM_Object, f.b.thisClass}, {ITEM_Integer, -1}}));
    EXPECT_EQ(after.stack.size, 0);

    ZVector<VerificationType> added;
    added.add(VerificationType(ITEM_Long, -1));
    after.addLocals(added, 6);  // slots 4 and 5: one Top fills slot 3
    // The 6 is the number of slots once the local is added, so the Long takes slots 4 and 5. This
    // and the int fill 0 and 1, and two Tops pad slots 2 and 3.
    EXPECT_EQ(typesOf(after.locals), (std::vector<Type>{{ITEM_Object, f.b.thisClass}, {ITEM_Integer, -1},
                                                         {ITEM_Top, -1}, {ITEM_Top, -1}, {ITEM_Long, -1}}));
    after.locals.add(VerificationType());
    // Removes the Top just added at the end; the two in front of the Long remain, as they hold it
    // in its slot.
    after.trimTrailingTop();
    EXPECT_EQ(after.locals.size, 5);
}

TEST(StackMapFrameTest, MalformedTablesAreFatal) {
    struct Case {
        const char* what;
        Bytes table;
        const char* message;
    };
    // Type 128 is in a range that has no meaning. Type 248 chops three locals where the method has
    // one, so a pop meets an empty list. Type 64 is followed by a tag beyond the last valid one,
    // 8. The final table promises two entries in three bytes, so the second entry is looked for at
    // index 3.
    const Case cases[] = {
        {"reserved frame type", Bytes().u2(1).u1(128), "assertion failed"},
        {"chop below zero", Bytes().u2(1).u1(248).u2(0), "op=zvector::pop 0 -1"},
        {"tag above 8", Bytes().u2(1).u1(64).u1(9), "assertion failed"},
        {"entries beyond the table", Bytes().u2(2).u1(0), "op=zvector::[] 3 3"},
    };
    for (const Case& c : cases) {
        FrameFixture f(0x09, "m", "(I)V", c.table);
        // Reading the class is enough to fail, as the frames are decoded at that point.
        std::string line = fatalLineOf([&] { f.read(); });
        EXPECT_NE(line.find(c.message), std::string::npos) << c.what << ": " << line;
    }
    std::string line = fatalLineOf([] {
        // Even without a table the entry frame is built from the descriptor, and Q is no type.
        FrameFixture f(0x09, "m", "(Q)V", Bytes());
        f.read();
    });
    EXPECT_NE(line.find("unexpected java type: Q"), std::string::npos) << line;
}

TEST(VerificationTypeTest, ValuesFromDescriptors) {
    ClassBuilder b;
    auto c = readClass(b.build());
    // Byte, char, short and boolean are all Integer to the verifier, and void becomes Top. Just
    // the first pair spells out its type; the others take it over.
    for (auto [descriptor, tag] : {std::pair{"B", ITEM_Integer}, {"C", ITEM_Integer}, {"I", ITEM_Integer},
                                   {"S", ITEM_Integer}, {"Z", ITEM_Integer}, {"F", ITEM_Float}, {"D", ITEM_Double},
                                   {"J", ITEM_Long}, {"V", ITEM_Top}}) {
        VerificationType t = VerificationType::fromDescriptor(ZString(descriptor), c.get());
        EXPECT_EQ(t.tag, tag) << descriptor;
        EXPECT_EQ(t.data, -1);
    }
    VerificationType object = VerificationType::fromDescriptor(ZString("Ljava/lang/Object;"), c.get());
    EXPECT_EQ(object.tag, ITEM_Object);
    // Object is already in the pool as the superclass, and that entry is used again.
    EXPECT_EQ(object.data, b.superClass);
    VerificationType array = VerificationType::fromDescriptor(ZString("[[Ljava/lang/Object;"), c.get());
    // An array keeps its whole descriptor as the class name, with the L and the semicolon that a
    // plain class loses.
    EXPECT_EQ(str(c->getClassNameAt(array.data)), "[[Ljava/lang/Object;");
    EXPECT_NE(fatalLineOf([&] { VerificationType::fromDescriptor(ZString(""), c.get()); }).find("assertion failed"),
              std::string::npos);
    // An Object type without a class index is refused.
    EXPECT_NE(fatalLineOf([] { VerificationType(ITEM_Object, -1); }).find("assertion failed"), std::string::npos);
    // Data given for a tag that carries none is replaced by -1, so the two Null types below are
    // equal. For Uninitialized the data counts, and 3 differs from 4.
    EXPECT_EQ(VerificationType(ITEM_Integer, 42).data, -1);
    EXPECT_TRUE(VerificationType::equals(VerificationType(ITEM_Null, 3), VerificationType(ITEM_Null, -1)));
    EXPECT_FALSE(VerificationType::equals(VerificationType(ITEM_Uninitialized, 3), VerificationType(ITEM_Uninitialized, 4)));
}

}  // namespace
