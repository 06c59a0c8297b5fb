/*
 * Drives the bytecode emitter and the helpers that read bytecode back, and compares the results
 * with exact bytes, lengths and positions written as decimal opcodes. An emitter test starts with
 * an empty generator, appends instructions or filler bytes and reads g.code, so offsets count from
 * the first byte added. Refusals go through fatalText, which takes a lambda and gives back text to
 * be searched for the expected message.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassBytes.h"
#include "FatalText.h"
#include "classfile/ByteCodeGenerator.h"
#include "classfile/ByteConversions.h"
#include "classfile/InstructionLengths.h"
#include "classfile/SwitchDetector.h"

namespace {

std::vector<int> bytesOf(const ByteCodeGenerator& g) {
    return std::vector<int>(g.code.data, g.code.data + g.code.size);
}

TEST(ByteCodeGenerator, LoadsAndStoresUseTheShortestForm) {
    struct Case {
        void (ByteCodeGenerator::*emit)(i32);
        int slot;
        std::vector<int> bytes;
    };
    // Slots 0 to 3 have one-byte opcodes of their own, slots up to 255 take an opcode and one
    // byte, and larger ones need the prefix wide (196) and a two-byte slot, high byte first. So
    // aload 300 ends in 1, 44, since 300 = 1 * 256 + 44.
    const Case cases[] = {
        {&ByteCodeGenerator::aload, 3, {45}},
        {&ByteCodeGenerator::aload, 4, {25, 4}},
        {&ByteCodeGenerator::aload, 300, {196, 25, 1, 44}},
        {&ByteCodeGenerator::lstore, 255, {55, 255}},
        {&ByteCodeGenerator::lstore, 256, {196, 55, 1, 0}},
        {&ByteCodeGenerator::iload, 0, {26}},
        {&ByteCodeGenerator::lload, 1, {31}},
        {&ByteCodeGenerator::fload, 2, {36}},
        {&ByteCodeGenerator::dload, 3, {41}},
        {&ByteCodeGenerator::istore, 0, {59}},
        {&ByteCodeGenerator::fstore, 3, {70}},
        {&ByteCodeGenerator::dstore, 1, {72}},
        {&ByteCodeGenerator::astore, 2, {77}},
        {&ByteCodeGenerator::istore, 65535, {196, 54, 255, 255}},
    };
    for (const Case& c : cases) {
        ByteCodeGenerator g;
        (g.*c.emit)(c.slot);
        EXPECT_EQ(bytesOf(g), c.bytes) << "slot " << c.slot;
    }
}

TEST(ByteCodeGenerator, LdcTakesTheWideFormFromIndex256) {
    ByteCodeGenerator g;
    g.ldc(255);
    g.ldc(256);
    EXPECT_EQ(bytesOf(g), (std::vector<int>{18, 255, 19, 1, 0}));
}

TEST(ByteCodeGenerator, BranchesResolveLastInFirstOutToTheEnd) {
    ByteCodeGenerator g;
    for (int i = 0; i < 10; i++) g.code.add(0);
    // A branch takes three bytes: the opcode and a two-byte distance, counted from the opcode,
    // that resolveBranch fills in. With the four bytes below the code ends at 20, so the inner
    // branch gets 20 - 13 = 7 and the outer one 20 - 10 = 10.
    g.branch(153);  // at 10
    g.branch(167);  // at 13, inner
    for (int i = 0; i < 4; i++) g.code.add(0);
    g.resolveBranch();  // 13 -> 20
    g.resolveBranch();  // 10 -> 20
    EXPECT_EQ(g.code[14], 0);
    EXPECT_EQ(g.code[15], 7);
    EXPECT_EQ(g.code[11], 0);
    EXPECT_EQ(g.code[12], 10);
    ASSERT_EQ(g.branchTargets.size, 2);
    EXPECT_EQ(g.branchTargets[0], 20);
    EXPECT_EQ(g.branchTargets[1], 20);
    EXPECT_EQ(g.pendingBranches.size, 0);
}

TEST(ByteCodeGenerator, DistanceAbove32767IsFatalNotNegative) {
    ByteCodeGenerator g;
    g.branch(167);
    // The branch itself takes 3 bytes, so 3 + 32764 = 32767, the largest distance a signed 16-bit
    // operand holds. One byte more would be stored as 0x8000 and read as a jump back.
    for (int i = 0; i < 32764; i++) g.code.add(0);
    g.resolveBranch();  // exactly 32767
    EXPECT_EQ(g.code[1], 0x7F);
    EXPECT_EQ(g.code[2], 0xFF);

    ByteCodeGenerator far;
    far.branch(167);
    for (int i = 0; i < 32765; i++) far.code.add(0);
    std::string log = fatalText([&] { far.resolveBranch(); });
    EXPECT_NE(log.find("branch distance too long: 32768"), std::string::npos) << log;
    EXPECT_EQ(far.branchTargets.size, 0);
}

TEST(ByteCodeGenerator, NoBranchMayBePendingWhenTheCodeIsTaken) {
    ByteCodeGenerator g;
    g.branch(153);
    u8 buffer[8];
    EXPECT_NE(fatalText([&] { g.copyTo(buffer); }).find("assertion failed"), std::string::npos);
    EXPECT_NE(fatalText([&] { g.resolveBranch(); g.resolveBranch(); }).find("zvector::pop"), std::string::npos);
    EXPECT_NE(fatalText([&] { g.installInto(nullptr); }).find("value is NULL"), std::string::npos);
}

TEST(ByteCodeGenerator, InstallIntoReplacesTheCodeAndItsLength) {
    LoadedClass c(ClassBytes::build(52, "C", {MethodSpec{}}));
    CodeAttribute* code = c.code();
    i32 length = code->getLength();
    ByteCodeGenerator g;
    g.code.add(3);
    g.istore(0);
    g.code.add(177);
    g.installInto(code);
    ASSERT_EQ(code->getCodeLength(), 3);
    EXPECT_EQ(code->getCode()[0], 3);
    EXPECT_EQ(code->getCode()[1], 59);
    // The attribute's own length has to move with the code's, by the difference between the new
    // and the old code.
    EXPECT_EQ(code->getLength(), length + 2);
    u8 copy[3] = {};
    g.copyTo(copy);
    EXPECT_EQ(copy[2], 177);
}

TEST(InstructionLengths, FixedLengthsOfTheInstructionSet) {
    // Lengths include the opcode. The switches 170 and 171 have -1 because their padding depends
    // on their position, and wide (196) because its length depends on the opcode it modifies;
    // unassigned opcodes such as 203 have -1 too.
    const std::pair<int, int> cases[] = {
        {0, 1},    {16, 2},  {17, 3},  {18, 2},  {19, 3},   {20, 3},   {21, 2},  {25, 2},  {54, 2},
        {58, 2},   {132, 3}, {153, 3}, {167, 3}, {168, 3},  {169, 2},  {170, -1}, {171, -1}, {178, 3},
        {185, 5},  {186, 5}, {187, 3}, {188, 2}, {189, 3},  {192, 3},  {193, 3},  {196, -1}, {197, 4},
        {198, 3},  {199, 3}, {200, 5}, {201, 5}, {202, 1},  {203, -1}, {253, -1}, {254, 1},  {255, 1},
        {177, 1},  {191, 1},
    };
    for (const std::pair<int, int>& c : cases) {
        EXPECT_EQ(instructionLengths[c.first], c.second) << "opcode " << c.first;
    }
}

TEST(SwitchDetector, FindsSwitchesPastWideInstructions) {
    const u8 wideIincThenSwitch[] = {196, 132, 1, 0, 0, 5, 171, 0, 0, 0};
    EXPECT_TRUE(containsSwitch(wideIincThenSwitch, sizeof(wideIincThenSwitch)));
    // A wide load takes four bytes and wide iinc six; a step of six here would jump over the 170
    // at 4.
    const u8 wideLoadThenSwitch[] = {196, 21, 1, 0, 170};
    EXPECT_TRUE(containsSwitch(wideLoadThenSwitch, sizeof(wideLoadThenSwitch)));
    const u8 plain[] = {3, 59, 17, 1, 0, 87, 177};
    EXPECT_FALSE(containsSwitch(plain, sizeof(plain)));
    EXPECT_FALSE(containsSwitch(plain, 0));
    EXPECT_FALSE(containsSwitch(nullptr, -1));
    // The switch opcode as the operand of sipush is no switch.
    const u8 operand[] = {17, 170, 171, 177};
    EXPECT_FALSE(containsSwitch(operand, sizeof(operand)));
}

TEST(SwitchDetector, UnassignedOpcodesAndCutOffWideAreFatal) {
    const u8 unassigned[] = {0, 203};
    EXPECT_NE(fatalText([&] { containsSwitch(unassigned, sizeof(unassigned)); })
                  .find("Wrong instruction opcode found: 203"),
              std::string::npos);
    // wide as the last byte: the modified opcode lies outside the code.
    const u8 wide[] = {0, 196, 132};
    // The length given is 2 though the array holds three bytes, so the limit must come from the
    // length.
    EXPECT_NE(fatalText([&] { containsSwitch(wide, 2); }).find("assertion failed"), std::string::npos);
}

TEST(ByteConversions, BigEndianU2InsideTheCode) {
    const u8 code[] = {0x12, 0x34, 0xFF};
    EXPECT_EQ(bytesToU2(code, 0, 3), 0x1234);
    EXPECT_EQ(bytesToU2(code, 1, 3), 0x34FF);
    EXPECT_NE(fatalText([&] { bytesToU2(code, 2, 3); }).find("assertion failed"), std::string::npos);
    EXPECT_NE(fatalText([&] { bytesToU2(code, -1, 3); }).find("assertion failed"), std::string::npos);
    EXPECT_NE(fatalText([&] { bytesToU2(nullptr, 0, 3); }).find("value is NULL"), std::string::npos);
}

}  // namespace
