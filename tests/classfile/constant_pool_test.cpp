/*
 * Feeds hand-written constant pool bytes to the class reader to check slot numbering, unchanged
 * output and the handling of bad entries. Index 0 in an entry and truncated data fail while
 * reading, an unknown tag only marks the class invalid, and a reference to a wrong kind of entry
 * or beyond the pool is noticed when it is followed.
 */
#include <gtest/gtest.h>

#include "ClassBuilder.h"
#include "classfile/ConstantClassInfo.h"
#include "classfile/ConstantLongInfo.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/MethodInfo.h"
#include "foundation/LogCapture.h"

namespace {

// magic, versions, a pool given as raw entries, then an empty class body
// with this class at thisIndex.
std::vector<uint8_t> classWithPool(int count, const Bytes& entries, int thisIndex) {
    Bytes b;
    b.u4(0xCAFEBABE).u2(0).u2(49).u2(static_cast<uint32_t>(count)).add(entries);
    b.u2(0x21).u2(static_cast<uint32_t>(thisIndex)).u2(0).u2(0).u2(0).u2(0).u2(0);
    return b.b;
}

TEST(ConstantPoolTest, LongTakesTwoSlotsAndWritesBackTheSameBytes) {
    Bytes entries;
    entries.u1(5).u4(0x01020304).u4(0x05060708);  // 1, 2
    entries.u1(1).u2(1).text("C");                 // 3
    entries.u1(7).u2(3);                           // 4
    // The count is 5 for three entries: slot 0, two slots for the Long, then the text and the
    // Class entry.
    std::vector<uint8_t> bytes = classWithPool(5, entries, 4);
    auto c = readClass(bytes);
    ConstantPool& pool = c->getConstantPool();
    ASSERT_EQ(pool.size, 5);
    EXPECT_EQ(pool[0], nullptr);
    ASSERT_NE(pool[1], nullptr);
    EXPECT_EQ(pool[1]->getTag(), CONSTANT_Long);
    // The high four bytes come first in the file.
    EXPECT_EQ(static_cast<ConstantLongInfo*>(pool[1])->getValue(), 0x0102030405060708LL);
    EXPECT_EQ(pool[2], nullptr);
    EXPECT_EQ(pool[3]->getTag(), CONSTANT_Utf8);
    EXPECT_EQ(str(c->getClassName()), "C");
    EXPECT_EQ(writeClass(*c), bytes);
}

TEST(ConstantPoolTest, EveryKnownKindWritesBackBitForBit) {
    Bytes e;
    e.u1(1).u2(1).text("C");                 // 1
    e.u1(7).u2(1);                           // 2
    e.u1(1).u2(0);                           // 3: empty text
    e.u1(3).u4(0x80000000);                  // 4
    // Float and double constants must be kept as bits. Passing a NaN through floating-point
    // arithmetic or conversion could change its payload or make a signalling one quiet.
    e.u1(4).u4(0x7FC00001);                  // 5: a NaN with payload
    e.u1(6).u4(0x7FF00000).u4(0x00000001);   // 6, 7: a signalling NaN
    e.u1(8).u2(3);                           // 8
    e.u1(12).u2(1).u2(3);                    // 9
    e.u1(9).u2(2).u2(9);                     // 10
    e.u1(10).u2(2).u2(9);                    // 11
    e.u1(11).u2(2).u2(9);                    // 12
    e.u1(15).u1(6).u2(11);                   // 13
    e.u1(16).u2(0);                          // 14: stored as read
    e.u1(18).u2(0).u2(9);                    // 15
    std::vector<uint8_t> bytes = classWithPool(16, e, 2);
    auto c = readClass(bytes);
    ASSERT_FALSE(c->isInvalid());
    EXPECT_EQ(c->getConstantPool().size, 16);
    EXPECT_EQ(writeClass(*c), bytes);
    auto* ref = static_cast<ConstantMethodRefInfo*>(c->getConstantPool()[11]);
    // Follows the references: entry 11 names class 2, whose text is entry 1, and name-and-type 9,
    // which gives name 1 and the empty descriptor 3.
    EXPECT_EQ(str(ref->getClassName(c->getConstantPool())), "C");
    EXPECT_EQ(str(ref->getName(c->getConstantPool())), "C");
    EXPECT_EQ(str(ref->getDescriptor(c->getConstantPool())), "");
}

TEST(ConstantPoolTest, UnknownTagsMakeTheClassInvalidWithoutThrowing) {
    for (int tag : {2, 13, 14, 17, 19, 20, 21, 255}) {
        Bytes e;
        e.u1(1).u2(1).text("C");
        e.u1(static_cast<uint32_t>(tag)).u2(1).u2(1);
        e.u1(7).u2(1);
        // Created anew for each tag, so that exactly one message is expected each time.
        LogCapture log;
        auto c = readClass(classWithPool(4, e, 3));
        EXPECT_TRUE(c->isInvalid()) << tag;
        EXPECT_EQ(c->getMethods().size, 0);
        // The size of an entry depends on its tag, so reading cannot continue past an unknown one.
        // Only slot 0 and the text "C" remain.
        EXPECT_EQ(c->getConstantPool().size, 2);
        ASSERT_EQ(log.messages().size(), 1u);
        EXPECT_EQ(log.messages()[0], "Unknown Constant Pool Info tag: " + std::to_string(tag));
    }
}

TEST(ConstantPoolTest, BrokenEntriesAreFatal) {
    struct Case {
        const char* what;
        Bytes entry;
    };
    // Index 0 never names an entry, and method handle kinds run from 1 to 9, so 0 and 10 lie just
    // outside.
    Case cases[] = {
        {"class name index 0", Bytes().u1(7).u2(0)},
        {"string index 0", Bytes().u1(8).u2(0)},
        {"field class index 0", Bytes().u1(9).u2(0).u2(1)},
        {"method name-and-type index 0", Bytes().u1(10).u2(1).u2(0)},
        {"name-and-type descriptor 0", Bytes().u1(12).u2(1).u2(0)},
        {"method handle kind 0", Bytes().u1(15).u1(0).u2(1)},
        {"method handle kind 10", Bytes().u1(15).u1(10).u2(1)},
        {"entry cut short", Bytes().u1(1).u2(40).text("abc")},
    };
    for (Case& c : cases) {
        Bytes e;
        e.add(c.entry);
        std::vector<uint8_t> bytes = classWithPool(3, e, 1);
        // Keeps the 10 header bytes and the entry, so the text announces 40 bytes but the file
        // ends after 3.
        if (std::string(c.what) == "entry cut short") bytes.resize(10 + c.entry.size());
        std::string line = fatalLineOf([&] { readClass(bytes); });
        // rfind() with position 0 matches only at the start of the line.
        EXPECT_EQ(line.rfind("error at ", 0), 0u) << c.what << ": " << line;
    }
}

TEST(ConstantPoolTest, LookupsCheckTheKindOfTheEntryFound) {
    Bytes e;
    e.u1(5).u4(0).u4(7);  // 1, 2
    e.u1(7).u2(1);        // 3: names a Long
    e.u1(7).u2(2);        // 4: names the slot after the Long
    e.u1(1).u2(1).text("C");  // 5
    e.u1(7).u2(5);        // 6
    e.u1(7).u2(60);       // 7: outside the pool
    // Reading accepts entries 3, 4 and 7 although their names are unusable, as only an index of 0
    // is refused there.
    auto c = readClass(classWithPool(8, e, 6));
    ConstantPool& pool = c->getConstantPool();
    auto* cls = static_cast<ConstantClassInfo*>(pool[3]);
    EXPECT_NE(fatalLineOf([&] { cls->getName(pool); }).find("assertion failed"), std::string::npos);
    auto* afterLong = static_cast<ConstantClassInfo*>(pool[4]);
    EXPECT_NE(fatalLineOf([&] { afterLong->getName(pool); }).find("assertion failed: value is NULL"),
              std::string::npos);
    auto* outside = static_cast<ConstantClassInfo*>(pool[7]);
    // The message gives the index asked for and the pool size.
    EXPECT_NE(fatalLineOf([&] { outside->getName(pool); }).find("op=zvector::[] 60 8"), std::string::npos);
    // Entry 5 is a text, and getClassNameAt() wants the index of a Class entry.
    EXPECT_NE(fatalLineOf([&] { c->getClassNameAt(5); }).find("assertion failed"), std::string::npos);
    EXPECT_TRUE(static_cast<ConstantClassInfo*>(pool[6])->hasNameIndex(5));
    EXPECT_NE(fatalLineOf([&] { cls->hasNameIndex(0); }).find("assertion failed"), std::string::npos);
}

TEST(ConstantPoolTest, Utf8SetValueFollowsTheTextLength) {
    ConstantUtf8Info e(ZString("abc"));
    EXPECT_EQ(e.getByteLength(), 3);
    EXPECT_TRUE(e.equals(ZString("abc")));
    EXPECT_FALSE(e.equals(ZString("abd")));
    // A mere prefix must not count as equal.
    EXPECT_FALSE(e.equals(ZString("ab")));
    e.setValue(ZString("a longer text than the inline buffer holds"));
    // The stored length must change along with the text, as it is what gets written before the
    // bytes.
    EXPECT_EQ(e.getByteLength(), 42);
    EXPECT_TRUE(e.equals(ZString("a longer text than the inline buffer holds")));
}

}  // namespace
