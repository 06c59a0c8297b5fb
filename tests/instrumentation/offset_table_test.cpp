// Branch operands and local-variable ranges through an old-to-new offset map.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "classfile/DataInput.h"
#include "classfile/FatalText.h"
#include "classfile/LocalVariable.h"
#include "instrumentation/OffsetTable.h"

namespace {

// A map that inserts `count` bytes before old offset `at`: `at` maps to the
// inserted code (a branch to it runs that code first), later bytes move.
std::vector<i32> insertionMap(i32 oldLength, i32 at, i32 count) {
    std::vector<i32> map(static_cast<size_t>(oldLength));
    for (i32 i = 0; i < oldLength; i++) map[static_cast<size_t>(i)] = i <= at ? i : i + count;
    return map;
}

i32 s16(const std::vector<u8>& code, i32 at) { return static_cast<i16>((code[at] << 8) | code[at + 1]); }
i32 s32(const std::vector<u8>& code, i32 at) {
    return static_cast<i32>((u32(code[at]) << 24) | (u32(code[at + 1]) << 16) | (u32(code[at + 2]) << 8) | code[at + 3]);
}
void put16(std::vector<u8>& code, i32 at, i32 v) {
    code[at] = static_cast<u8>(v >> 8);
    code[at + 1] = static_cast<u8>(v);
}
void put32(std::vector<u8>& code, i32 at, i32 v) {
    for (i32 k = 0; k < 4; k++) code[at + k] = static_cast<u8>(static_cast<u32>(v) >> (24 - 8 * k));
}

TEST(OffsetTable, EmptyTableChangesNothing) {
    OffsetTable table;
    std::vector<u8> code(8, 0x00);
    const std::vector<i32> map = insertionMap(8, 0, 4);
    EXPECT_TRUE(fixBranchOffsets(table, code.data(), map.data(), 8));
    EXPECT_EQ(code, std::vector<u8>(8, 0x00));
}

TEST(OffsetTable, BranchesFollowTheInsertedCode) {
    // 0: goto +10 (forward over the insertion at 5), 3: nop, 4: nop,
    // 10: goto -10 (back to 0, before the insertion), 13: ifeq -8 (to 5, the
    // insertion point itself), 16: goto_w +4 (to 20, after the insertion).
    std::vector<u8> code(24, 0x00);
    OffsetTable table;
    put16(code, 1, 10);
    table.add(0, 1, true);
    put16(code, 11, -10);
    table.add(10, 11, true);
    put16(code, 14, -8);
    table.add(13, 14, true);
    put32(code, 17, 4);
    table.add(16, 17, false);
    ASSERT_EQ(table.size(), 4);
    EXPECT_EQ(table.getInstructionOffset(3), 16);
    EXPECT_EQ(table.getOperandOffset(3), 17);
    EXPECT_FALSE(table.isShort(3));

    const std::vector<i32> map = insertionMap(24, 5, 7);
    ASSERT_TRUE(fixBranchOffsets(table, code.data(), map.data(), 24));
    EXPECT_EQ(s16(code, 1), 17);    // 0 -> 10+7
    EXPECT_EQ(s16(code, 11), -17);  // 17 -> 0: more negative
    EXPECT_EQ(s16(code, 14), -15);  // 20 -> 5: the inserted code
    EXPECT_EQ(s32(code, 17), 4);    // both after the insertion: unchanged
}

TEST(OffsetTable, ShortOperandLimit) {
    struct Row {
        i32 inserted;
        bool fits;
    };
    // A branch of +3 from 0 over an insertion at 2: new distance 3 + inserted.
    for (const Row& r : {Row{32764, true}, Row{32765, false}}) {
        std::vector<u8> code(4, 0x00);
        put16(code, 1, 3);
        OffsetTable table;
        table.add(0, 1, true);
        const std::vector<i32> map = insertionMap(4, 2, r.inserted);
        EXPECT_EQ(fixBranchOffsets(table, code.data(), map.data(), 4), r.fits) << r.inserted;
        if (r.fits) {
            EXPECT_EQ(s16(code, 1), 32767);
        }
    }
    // A 32-bit operand is rewritten whatever its size.
    std::vector<u8> code(8, 0x00);
    put32(code, 1, 6);
    OffsetTable wide;
    wide.add(0, 1, false);
    const std::vector<i32> map = insertionMap(8, 2, 100000);
    ASSERT_TRUE(fixBranchOffsets(wide, code.data(), map.data(), 8));
    EXPECT_EQ(s32(code, 1), 100006);
}

TEST(OffsetTable, TargetOutsideTheOldCodeIsRefused) {
    for (i32 delta : {40, -1, 32767}) {
        std::vector<u8> code(8, 0x00);
        put16(code, 1, delta);
        OffsetTable table;
        table.add(0, 1, true);
        const std::vector<i32> map = insertionMap(8, 0, 0);
        EXPECT_FALSE(fixBranchOffsets(table, code.data(), map.data(), 8)) << delta;
    }
}

TEST(OffsetTable, BadArgumentsAreFatal) {
    OffsetTable table;
    EXPECT_NE(fatalText([&] { table.add(-1, 1, true); }).find("error at OffsetTable.cpp:14: assertion failed"),
              std::string::npos);
    EXPECT_NE(fatalText([&] { table.add(0, 0, true); }).find("error at OffsetTable.cpp:15: assertion failed"),
              std::string::npos);
    EXPECT_NE(fatalText([&] { table.getInstructionOffset(0); }).find("error at OffsetTable.cpp:27"), std::string::npos);
    const i32 map[1] = {0};
    EXPECT_NE(fatalText([&] { fixBranchOffsets(table, nullptr, map, 1); }).find("error at OffsetTable.cpp:44"),
              std::string::npos);
    ZVector<LocalVariable*> entries;
    entries.add(nullptr);
    EXPECT_NE(fatalText([&] { shiftLocalVariables(entries, 4); })
                  .find("error at OffsetTable.cpp:72: assertion failed: value is NULL"),
              std::string::npos);
}

// Local-variable entries read from bytes (start, length, name 1, descriptor 1, slot).
struct Locals {
    explicit Locals(const std::vector<std::pair<i32, i32>>& ranges) {
        ZVector<unsigned char> bytes;
        auto u2 = [&](i32 v) {
            bytes.add(static_cast<unsigned char>(v >> 8));
            bytes.add(static_cast<unsigned char>(v));
        };
        u2(static_cast<i32>(ranges.size()));
        for (size_t i = 0; i < ranges.size(); i++) {
            u2(ranges[i].first);
            u2(ranges[i].second);
            u2(1);
            u2(1);
            u2(static_cast<i32>(i));
        }
        DataInput in(&bytes);
        block = LocalVariable::readEntries(in, entries, &blockCount);
    }
    ~Locals() { LocalVariable::freeEntries(entries, block, blockCount); }
    std::pair<i32, i32> at(i32 i) { return {entries[i]->getStartPc(), entries[i]->getLength()}; }
    ZVector<LocalVariable*> entries;
    LocalVariable* block;
    i32 blockCount = 0;
};

TEST(OffsetTable, LocalVariableRanges) {
    // Code of 10 bytes, 6 inserted before old offset 8 (the last instruction).
    Locals locals({{0, 10}, {2, 6}, {8, 2}, {3, 1}});
    const std::vector<i32> map = insertionMap(10, 8, 6);
    remapLocalVariables(locals.entries, map.data(), 10, 16);
    EXPECT_EQ(locals.at(0), std::make_pair(0, 16));   // to the end: to the new end
    EXPECT_EQ(locals.at(1), std::make_pair(2, 6));    // ends where the inserted code begins
    EXPECT_EQ(locals.at(2), std::make_pair(8, 8));    // from the inserted code to the new end
    EXPECT_EQ(locals.at(3), std::make_pair(3, 1));

    Locals shifted({{0, 5}, {5, 3}});
    shiftLocalVariables(shifted.entries, 16);
    EXPECT_EQ(shifted.at(0), std::make_pair(0, 21));
    EXPECT_EQ(shifted.at(1), std::make_pair(21, 3));

    Locals outside({{9, 4}});
    EXPECT_NE(fatalText([&] { remapLocalVariables(outside.entries, map.data(), 10, 16); })
                  .find("error at OffsetTable.cpp:80: assertion failed"),
              std::string::npos);
}

}  // namespace
