/*
 * Checks how edits to a method's code keep its side tables consistent: exception ranges, line
 * numbers, stack map frames, size limits and the attribute length. Each test describes a method by
 * a MethodSpec, loads it from built bytes, adds frames by hand where needed, performs one kind of
 * edit and compares the tables as plain values. The class version matters: 52 gives the code an
 * initial frame and frame tracking, while 49 leaves both out. Offsets that belong together, such
 * as a handler and its frame, have to move by the same amount.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassBytes.h"
#include "FatalText.h"
#include "classfile/CodeAttribute.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/StackMapFrame.h"

namespace {

using Entry = std::vector<int>;

// Flattens the table into values in the order start, end, handler, catch type, so that one
// comparison checks both the contents and the order of the entries.
std::vector<Entry> entriesOf(CodeAttribute* c) {
    std::vector<Entry> out;
    ZVector<CodeAttribute::ExceptionTableElement*>& table = c->getExceptionTable();
    for (i32 i = 0; i < table.size; i++) {
        out.push_back({table[i]->startPc, table[i]->endPc, table[i]->handlerPc, table[i]->catchType});
    }
    return out;
}

// Needs a method that has a line number table, since the table is used without a null check.
std::vector<std::pair<int, int>> linesOf(CodeAttribute* c) {
    std::vector<std::pair<int, int>> out;
    const ZVector<LineNumberTableAttribute::LineNumber*>& lines = c->getLineNumberTable()->getLineNumbers();
    for (i32 i = 0; i < lines.size; i++) out.push_back({lines[i]->startPc, lines[i]->lineNumber});
    return out;
}

// The list starts with -1 wherever frames are in use: that is the offset of the initial frame,
// which belongs to no instruction and must never move.
std::vector<int> frameOffsets(CodeAttribute* c) {
    std::vector<int> out;
    for (i32 i = 0; i < c->getFrames().size; i++) out.push_back(c->getFrames()[i]->offset);
    return out;
}

// A static method whose code is n bytes of nop and a return.
MethodSpec nops(int n) {
    // The code length is n + 1, and the return sits at offset n.
    MethodSpec m;
    m.code.assign(static_cast<size_t>(n), 0);
    m.code.push_back(177);
    return m;
}

// Bases the new frame on the initial frame, so the class must be of a version that has one. The
// given item ends up as stack[0]. Frames are appended as they come, so callers add them in
// ascending order of offset.
StackMapFrame* addFrame(CodeAttribute* c, int offset, VerificationType stackItem = VerificationType()) {
    StackMapFrame* f = new StackMapFrame(c->getFrames()[0], offset, stackItem, -1);
    c->getFrames().add(f);
    return f;
}

TEST(CodeAttributeRelocation, ShiftMovesOnlyWhatLiesAtOrAfterTheInsertionPoint) {
    MethodSpec m = nops(40);
    m.exceptions = {{4, 10, 20, 0}, {12, 20, 30, 0}};
    m.lines = {{0, 10}, {5, 11}, {10, 12}, {14, 13}};
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    ASSERT_TRUE(code->areFramesInUse());
    addFrame(code, 5, VerificationType(ITEM_Uninitialized, 4));
    addFrame(code, 12, VerificationType(ITEM_Uninitialized, 11));

    // The first argument is the number of inserted bytes, the second the place of insertion. The
    // range [4, 10) becomes [4, 13) and its handler moves from 20 to 23.
    code->shiftOffsets(3, 10);

    // An end equal to the insertion point moves: the range covers the
    // inserted bytes.
    EXPECT_EQ(entriesOf(code), (std::vector<Entry>{{4, 13, 23, 0}, {15, 23, 33, 0}}));
    // Code inserted at 10 (say after a super() call) leaves the lines of the
    // code before it in place.
    EXPECT_EQ(linesOf(code), (std::vector<std::pair<int, int>>{{0, 10}, {5, 11}, {13, 12}, {17, 13}}));
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 5, 15}));
    // An Uninitialized type carries the offset of the "new" instruction that made the object. It
    // is relocated on its own account: 4 lies before the insertion and stays, while 11 becomes 14.
    EXPECT_EQ(code->getFrames()[1]->stack[0].data, 4);
    EXPECT_EQ(code->getFrames()[2]->stack[0].data, 14);
}

TEST(CodeAttributeRelocation, ShiftAtZeroMovesEverythingButTheLineAtZero) {
    MethodSpec m = nops(20);
    m.exceptions = {{0, 8, 12, 0}};
    m.lines = {{0, 1}, {6, 2}};
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    addFrame(code, 0);
    addFrame(code, 12);
    code->shiftOffsets(4, 0);
    EXPECT_EQ(entriesOf(code), (std::vector<Entry>{{4, 12, 16, 0}}));
    // The entry at 0 stays so that the inserted bytes belong to the first source line. Otherwise
    // the start of the method would have no line at all.
    EXPECT_EQ(linesOf(code), (std::vector<std::pair<int, int>>{{0, 1}, {10, 2}}));
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 4, 16}));
    // Shifting only makes room; a negative amount is refused.
    EXPECT_NE(fatalText([&] { code->shiftOffsets(-1, 0); }).find("assertion failed"), std::string::npos);
}

TEST(CodeAttributeRelocation, RemapGoesThroughTheMapAndKeepsTheEndAtTheEnd) {
    MethodSpec m = nops(39);  // code length 40
    m.exceptions = {{10, 40, 20, 0}, {2, 6, 8, 0}};
    m.lines = {{0, 1}, {5, 2}};
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    addFrame(code, 8, VerificationType(ITEM_Uninitialized, 6));
    // The map needs one element more than the old code has bytes, because the end of a range may
    // equal the code length.
    std::vector<i32> map(41);
    for (int i = 0; i <= 40; i++) map[i] = 2 * i;
    map[40] = 7;  // ignored: an end at the old code length becomes the new length
    std::vector<u8> rebuilt(90, 0);
    // The new body must be set before remapping, as the end at 40 is replaced by the current code
    // length, here 90.
    code->setCode(rebuilt.data(), 90);
    code->remapOffsets(map.data(), 40);
    EXPECT_EQ(entriesOf(code), (std::vector<Entry>{{20, 90, 40, 0}, {4, 12, 16, 0}}));
    EXPECT_EQ(linesOf(code), (std::vector<std::pair<int, int>>{{0, 1}, {10, 2}}));
    // The frame and the offset inside its type both go through the map: 8 becomes 16 and 6 becomes
    // 12, while the initial frame keeps -1.
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 16}));
    EXPECT_EQ(code->getFrames()[1]->stack[0].data, 12);
}

TEST(CodeAttributeRelocation, RemapRefusesOffsetsOutsideTheMap) {
    MethodSpec m = nops(39);
    m.exceptions = {{10, 30, 35, 0}};
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    std::vector<i32> map(21, 0);
    // The map covers an old code of 20 bytes only: offset 30 lies outside it.
    EXPECT_NE(fatalText([&] { c.code()->remapOffsets(map.data(), 20); }).find("assertion failed"),
              std::string::npos);
    EXPECT_NE(fatalText([&] { c.code()->remapOffsets(nullptr, 40); }).find("value is NULL"), std::string::npos);
}

TEST(CodeAttributeLocals, AddLocalTakesTheTopSlotsAndParksTheirTypes) {
    MethodSpec m;
    m.maxLocals = 5;
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    // The return value is the first slot of the new local, which equals the old maximum. A Long
    // takes slots 5 and 6, so the maximum becomes 7.
    EXPECT_EQ(code->addLocal(VerificationType(ITEM_Long, -1), false), 5);
    EXPECT_EQ(code->getMaxLocals(), 7);
    // With false as second argument the variable's type is not recorded. Each of its two slots is
    // parked as a Top of its own.
    ASSERT_EQ(code->getPendingLocals().size, 2);
    EXPECT_TRUE(code->getPendingLocals()[0].isTop());
    EXPECT_TRUE(code->getPendingLocals()[1].isTop());
    EXPECT_EQ(code->addLocal(VerificationType(ITEM_Double, -1), true), 7);
    // With true the type itself is parked, as a single entry that stands for two slots.
    ASSERT_EQ(code->getPendingLocals().size, 3);
    EXPECT_EQ(code->getPendingLocals()[2].tag, ITEM_Double);
    code->dropPendingLocals();
    // Dropping gives back the slots of each parked entry: 9 - (1 + 1 + 2) = 5.
    EXPECT_EQ(code->getMaxLocals(), 5);  // two Top entries of one slot each, and the Double
    EXPECT_EQ(code->getPendingLocals().size, 0);

    // Without frames nothing is parked.
    LoadedClass old(ClassBytes::build(49, "C", {m}));
    EXPECT_EQ(old.code()->addLocal(VerificationType(ITEM_Integer, -1), true), 5);
    EXPECT_EQ(old.code()->getPendingLocals().size, 0);
}

TEST(CodeAttributeLocals, TheLastSlotsBelowTheCapAndNoFurther) {
    MethodSpec m;
    m.maxLocals = 32766;
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    EXPECT_EQ(code->addLocal(VerificationType(ITEM_Integer, -1), true), 32766);
    EXPECT_EQ(code->getMaxLocals(), 32767);
    // A capped slot would be one already in use.
    EXPECT_NE(fatalText([&] { code->addLocal(VerificationType(ITEM_Integer, -1), true); }).find("too many locals"),
              std::string::npos);
    EXPECT_EQ(code->getMaxLocals(), 32767);

    m.maxLocals = 32766;
    LoadedClass wide(ClassBytes::build(52, "C", {m}));
    // A Long at slot 32766 would raise the maximum to 32768, one beyond the limit, although a
    // single slot would still fit.
    EXPECT_NE(fatalText([&] { wide.code()->addLocal(VerificationType(ITEM_Long, -1), true); }).find("too many locals"),
              std::string::npos);
}

TEST(CodeAttributeLimits, SizesAreCappedAt32767) {
    MethodSpec m;
    m.maxStack = 3;
    m.maxLocals = 32760;
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    // Asking for less than the present maximum never lowers it.
    code->ensureMaxStack(2);
    EXPECT_EQ(code->getMaxStack(), 3);
    code->ensureMaxStack(40000);
    EXPECT_EQ(code->getMaxStack(), 32767);
    code->incMaxStack(1);
    EXPECT_EQ(code->getMaxStack(), 32767);
    // 32760 + 10 is cut to 32767 without an error. That differs from addLocal(), which has to fail
    // because it hands out a slot number.
    code->incMaxLocals(10);
    EXPECT_EQ(code->getMaxLocals(), 32767);
}

TEST(CodeAttributeExceptions, InsertedHandlersGoBeforeTheFirstEnclosingEntry) {
    MethodSpec m = nops(220);
    m.exceptions = {{100, 200, 210, 0}, {0, 50, 60, 0}, {10, 40, 45, 0}};
    // Version 49 keeps frames out of the test, so handlers can be added without a frame at their
    // target.
    LoadedClass c(ClassBytes::build(49, "C", {m}));
    CodeAttribute* code = c.code();
    i32 length = code->getLength();
    // The JVM takes the first matching entry of the table, so an inner range has to stand before
    // the range around it. Here [0, 50) is the first to enclose [20, 30), and the new entry goes
    // in front of it.
    code->addExceptionHandler(20, 30, 70, VerificationType());
    EXPECT_EQ(entriesOf(code),
              (std::vector<Entry>{{100, 200, 210, 0}, {20, 30, 70, 0}, {0, 50, 60, 0}, {10, 40, 45, 0}}));
    // An entry consists of four two-byte fields, hence 8 bytes more.
    EXPECT_EQ(code->getLength(), length + 8);
    code->addExceptionHandler(0, 30, 80, VerificationType());
    // [0, 50) starts at the same offset and does not count as enclosing, so this entry goes to the
    // end.
    EXPECT_EQ(entriesOf(code).back(), (Entry{0, 30, 80, 0}));
    // Nothing encloses [150, 210): it stays last.
    code->addExceptionHandler(150, 210, 90, VerificationType());
    EXPECT_EQ(entriesOf(code).back(), (Entry{150, 210, 90, 0}));
    EXPECT_NE(fatalText([&] { code->addExceptionHandler(5, 5, 90, VerificationType()); }).find("assertion failed"),
              std::string::npos);
}

TEST(CodeAttributeExceptions, HandlerLookups) {
    MethodSpec m = nops(100);
    m.exceptions = {{10, 50, 60, 0}, {20, 30, 70, 0}, {0, 40, 80, 0}};
    LoadedClass c(ClassBytes::build(49, "C", {m}));
    CodeAttribute* code = c.code();
    EXPECT_EQ(code->findHandler(5), 80);
    // Table order decides, not the narrowest range: [10, 50) is listed before [20, 30), so its
    // handler 60 is returned.
    EXPECT_EQ(code->findHandler(25), 60);
    // The end of a range is exclusive, so offset 50 is no longer covered and the result is -1.
    EXPECT_EQ(code->findHandler(50), -1);
    EXPECT_EQ(code->findEnclosingRangeEnd(25), 30);
    // Both [10, 50) and [0, 40) hold 35; the nearest end wins.
    EXPECT_EQ(code->findEnclosingRangeEnd(35), 40);
    EXPECT_EQ(code->findEnclosingRangeEnd(10), 40);  // the range starting at 10 does not hold it strictly
    // Without an enclosing range the end of the code is the limit.
    EXPECT_EQ(code->findEnclosingRangeEnd(0), code->getCodeLength());
}

TEST(CodeAttributeExceptions, StretchMovesASharedHandlerFrameOnce) {
    MethodSpec m = nops(40);
    m.exceptions = {{0, 10, 20, 0}, {5, 15, 20, 0}, {16, 18, 30, 0}};
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    addFrame(code, 20);
    addFrame(code, 30);
    // The arguments are the offset and then the growth, the reverse of shiftOffsets(). The ranges
    // [0, 10) and [5, 15) hold offset 5, so their ends and handlers move by 4, while [16, 18)
    // stays as it is.
    code->stretchHandlers(5, 4);
    EXPECT_EQ(entriesOf(code), (std::vector<Entry>{{0, 14, 24, 0}, {5, 19, 24, 0}, {16, 18, 30, 0}}));
    // Two entries share handler 20, but its frame may move only once: to 24, not 28.
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 24, 30}));

    // An entry whose handler has no frame is a broken invariant.
    MethodSpec n = nops(40);
    n.exceptions = {{0, 10, 20, 0}};
    LoadedClass d(ClassBytes::build(52, "C", {n}));
    EXPECT_NE(fatalText([&] { d.code()->stretchHandlers(5, 4); }).find("value is NULL"), std::string::npos);
}

TEST(CodeAttributeBody, ResetForNewBodyDropsTablesAndRestartsTheFrames) {
    MethodSpec m = nops(30);
    m.exceptions = {{0, 10, 20, 0}, {2, 4, 20, 0}};
    m.lines = {{0, 1}, {5, 2}};
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    addFrame(code, 20);
    i32 length = code->getLength();
    // The last two arguments are the new maximum of locals and of stack.
    code->resetForNewBody(c.classFile.get(), c.method(), 4, 6);
    EXPECT_EQ(code->getExceptionTable().size, 0);
    EXPECT_EQ(code->getLineNumberTable(), nullptr);
    // Removed are two exception entries of 8 bytes and the line number table: 6 bytes of attribute
    // header, 2 of count and two lines of 4 bytes each. The code bytes still count, since only
    // setCode() replaces them.
    EXPECT_EQ(code->getLength(), length - 16 - (6 + 2 + 8));
    EXPECT_EQ(code->getMaxLocals(), 4);
    EXPECT_EQ(code->getMaxStack(), 6);
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1}));
}

TEST(CodeAttributeBody, SetCodeFollowsTheLength) {
    LoadedClass c(ClassBytes::build(52, "C", {nops(9)}));
    CodeAttribute* code = c.code();
    i32 length = code->getLength();
    const u8 body[] = {3, 59, 177};
    code->setCode(body, 3);
    EXPECT_EQ(code->getCodeLength(), 3);
    // The old body had 10 bytes and the new one has 3, so the attribute length drops by 7.
    EXPECT_EQ(code->getLength(), length - 7);
    // Written and read again, the attribute holds exactly the new body.
    LoadedClass again(c.write());
    ASSERT_EQ(again.code()->getCodeLength(), 3);
    EXPECT_EQ(again.code()->getCode()[1], 59);
    EXPECT_EQ(again.code()->getLength(), code->getLength());
}

}  // namespace
