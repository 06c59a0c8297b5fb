/*
 * Tests the big-endian byte reader and writer that work on a ZVector of unsigned char. The reader
 * tests fill a vector, read through DataInput and compare values and position, while the writer
 * tests run a DataOutput and compare the raw bytes left in its vector. Bad input ends in a fatal
 * error instead of a return value, so those calls run inside fatalLineOf and the logged text is
 * searched for the expected words.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ClassBuilder.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/LogCapture.h"

namespace {

// A plain function pointer is taken, so the lambdas passed here cannot capture anything.
std::vector<uint8_t> written(void (*fill)(DataOutput&)) {
    ZVector<unsigned char> v;
    DataOutput out(&v);
    fill(out);
    return std::vector<uint8_t>(v.data, v.data + v.size);
}

TEST(DataInputTest, ReadsBigEndianValues) {
    // Four bytes for the int, two for the short, one for the byte and eight for the long: 15, the
    // final position.
    ZVector<unsigned char> v = toVector({0xCA, 0xFE, 0xBA, 0xBE, 0xFF, 0xFF, 0x80, 0, 0, 0, 1, 0, 0, 0, 2});
    DataInput in(&v);
    EXPECT_EQ(in.readInt(), static_cast<i32>(0xCAFEBABE));
    EXPECT_LT(static_cast<i32>(0xCAFEBABE), 0);
    // All bits set must give 65535 and not -1; likewise 0x80 below must stay 128.
    EXPECT_EQ(in.readUnsignedShort(), 65535);
    EXPECT_EQ(in.readUnsignedByte(), 0x80);
    i64 l = in.readLong();
    // The halves differ, so a long put together with its words swapped would fail.
    EXPECT_EQ(l >> 32, 1);
    EXPECT_EQ(l & 0xFFFFFFFF, 2);
    EXPECT_EQ(in.getPosition(), 15);
}

TEST(DataInputTest, ReadStringStopsAtZeroButConsumesAll) {
    ZVector<unsigned char> v = toVector({'a', 0, 'b', 'c'});
    DataInput in(&v);
    // The zero ends the text, but 'a', 0 and 'b' are all consumed, so the next byte read is 'c'.
    // That exhausts the input, and a string of length zero can still be read there.
    ZString s = in.readString(3);
    EXPECT_EQ(str(s), "a");
    EXPECT_EQ(in.getPosition(), 3);
    EXPECT_EQ(in.readUnsignedByte(), 'c');
    EXPECT_EQ(str(in.readString(0)), "");
}

TEST(DataInputTest, ReadingPastTheEndIsTheVectorIndexFailure) {
    struct Case {
        std::vector<uint8_t> bytes;
        void (*read)(DataInput&);
        const char* message;
        i32 positionAfter;
    };
    // Both numbers in a message are equal because reading fails at the first index past the end:
    // an int over three bytes gets through indexes 0 to 2 and stops at 3 of 3.
    const Case cases[] = {
        {{0x01}, [](DataInput& in) { in.readUnsignedShort(); }, "op=zvector::[] 1 1", 2},
        {{0x01, 0x02, 0x03}, [](DataInput& in) { in.readInt(); }, "op=zvector::[] 3 3", 4},
        {{}, [](DataInput& in) { in.readUnsignedByte(); }, "op=zvector::[] 0 0", 1},
        {{1, 2, 3, 4, 5, 6, 7}, [](DataInput& in) { in.readLong(); }, "op=zvector::[] 7 7", 8},
        {{1, 2}, [](DataInput& in) { in.readString(5); }, "op=zvector::[] 2 2", 2},
        {{1, 2}, [](DataInput& in) { u8 b[8]; in.readFully(b, 3); }, "op=zvector::[] 2 2", 2},
    };
    for (const Case& c : cases) {
        ZVector<unsigned char> v = toVector(c.bytes);
        DataInput in(&v);
        std::string line = fatalLineOf([&] { c.read(in); });
        EXPECT_NE(line.find("error at ZVector:5: "), std::string::npos) << line;
        EXPECT_NE(line.find(c.message), std::string::npos) << line;
    }
}

TEST(DataInputTest, NegativeCountsAndNullDestinationAreFatal) {
    ZVector<unsigned char> v = toVector({1, 2, 3});
    DataInput in(&v);
    u8 b[4];
    EXPECT_NE(fatalLineOf([&] { in.readFully(nullptr, 1); }).find("assertion failed: value is NULL"), std::string::npos);
    EXPECT_NE(fatalLineOf([&] { in.readFully(b, -1); }).find("assertion failed"), std::string::npos);
    EXPECT_NE(fatalLineOf([&] { in.readString(-1); }).find("assertion failed"), std::string::npos);
    // The three refused calls have consumed nothing, and a count of zero is accepted, so the
    // position is still 0.
    in.readFully(b, 0);
    EXPECT_EQ(in.getPosition(), 0);
}

TEST(DataOutputTest, WritesBigEndianAndTruncates) {
    EXPECT_EQ(written([](DataOutput& o) { o.writeLong(0x0102030405060708LL); }),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(written([](DataOutput& o) { o.writeIntLittleEndian(0x01020304); }), (std::vector<uint8_t>{4, 3, 2, 1}));
    // Only the low 16 bits are kept, 0x3456; writeByte below keeps the low 8 of 0x1FF in the same
    // way.
    EXPECT_EQ(written([](DataOutput& o) { o.writeShort(0x123456); }), (std::vector<uint8_t>{0x34, 0x56}));
    EXPECT_EQ(written([](DataOutput& o) { o.writeByte(0x1FF); }), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(written([](DataOutput& o) { o.writeInt(-2); }), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(DataOutputTest, BulkWritesGrowTheVectorAndKeepEarlierBytes) {
    ZVector<unsigned char> v;
    DataOutput out(&v);
    std::vector<uint8_t> expected;
    // Round n adds 1 + (7n + 1) bytes, 5540 in all, so the vector has to grow repeatedly and a
    // byte lost in a move would show in the full comparison.
    for (int round = 0; round < 40; round++) {
        std::vector<uint8_t> chunk(static_cast<size_t>(round * 7 + 1), static_cast<uint8_t>(round));
        out.writeByte(round);
        out.write(chunk.data(), static_cast<i32>(chunk.size()));
        expected.push_back(static_cast<uint8_t>(round));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    }
    ASSERT_EQ(v.size, static_cast<i32>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(v.data, v.data + v.size), expected);
    EXPECT_GE(v.capacity, v.size);
    u8 b = 0;
    out.write(&b, 0);
    EXPECT_EQ(v.size, static_cast<i32>(expected.size()));
    EXPECT_NE(fatalLineOf([&] { out.write(nullptr, 1); }).find("assertion failed: value is NULL"), std::string::npos);
}

}  // namespace
