/*
 * Tests how a CodeAttribute edits its stack map frames: inserting them at branch targets and
 * handlers, filling in kept or pending locals, and writing the result. Most tests load a small
 * generated class, change the frames through its CodeAttribute and compare them as text with
 * typesText and frameOffsets. Frame 0 is the method's entry frame at offset -1, and the others
 * follow it in ascending offset. A long or double is one entry in a locals list but takes two
 * slots, and kept locals are named by slot, so the two numberings drift apart after such a type.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassBytes.h"
#include "FatalText.h"
#include "classfile/ByteCodeGenerator.h"
#include "classfile/CodeAttribute.h"
#include "classfile/StackMapFrame.h"

namespace {

// Tags of a list of verification types, data after a colon for Object and
// Uninitialized: "O:3 I T J".
std::string typesText(const ZVector<VerificationType>& types) {
    std::string s;
    for (i32 i = 0; i < types.size; i++) {
        // Indexed by the tag, so the order has to follow the tag values 0 to 8. J is Long, U is
        // UninitializedThis and the small u is Uninitialized.
        static const char* const names[] = {"T", "I", "F", "D", "J", "N", "U", "O", "u"};
        if (!s.empty()) s += ' ';
        s += names[types[i].tag];
        if (types[i].tag == ITEM_Object || types[i].tag == ITEM_Uninitialized) s += ":" + std::to_string(types[i].data);
    }
    return s;
}

std::vector<int> frameOffsets(CodeAttribute* c) {
    std::vector<int> out;
    for (i32 i = 0; i < c->getFrames().size; i++) out.push_back(c->getFrames()[i]->offset);
    return out;
}

// Derives the frame from the entry frame, so it starts with the method's entry locals and an empty
// stack; the -1 means there is no constructor call to take into account. The frame goes to the end
// of the list, so callers must add frames in ascending offset.
StackMapFrame* addFrame(CodeAttribute* c, int offset) {
    StackMapFrame* f = new StackMapFrame(c->getFrames()[0], offset, VerificationType(), -1);
    c->getFrames().add(f);
    return f;
}

// An instance method (IJ)V of class C: initial locals Object(C), Integer, Long.
struct InstanceMethod : LoadedClass {
    InstanceMethod() : LoadedClass(build()) {}
    static std::vector<u8> build() {
        MethodSpec m;
        m.access = 0x0001;
        m.descriptor = "(IJ)V";
        // One slot for this, one for the int and two for the long.
        m.maxLocals = 4;
        // Sixty nops and a return, so the instructions run from offset 0 to 60.
        m.code.assign(60, 0);
        m.code.push_back(177);
        // Version 52 has frames; OldClassesHaveNoFrameWork shows the same calls on version 49,
        // where they do nothing.
        return ClassBytes::build(52, "C", {m});
    }
    i32 thisClass() { return classFile->getThisClassIndex(); }
};

TEST(FrameEditing, InsertedFramesCopyTheFrameBeforeThem) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    // The extra Float marks this frame, so that a copy of it can be told from a copy of the entry
    // frame.
    addFrame(code, 12)->locals.add(VerificationType(ITEM_Float, -1));
    addFrame(code, 20);
    ZVector<int> targets;
    targets.add(0);
    targets.add(5);
    // Targets count from the base given as second argument: 0 and 5 become offsets 10 and 15. The
    // new frame at 15 follows the one at 12 and takes its Float along, while the one at 10 follows
    // the entry frame.
    code->insertFrames(targets, 10, VerificationType(), -1, false, nullptr);
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 10, 12, 15, 20}));
    std::string object = "O:" + std::to_string(c.thisClass());
    EXPECT_EQ(typesText(code->getFrames()[1]->locals), object + " I J");
    EXPECT_EQ(typesText(code->getFrames()[3]->locals), object + " I J F");
    EXPECT_EQ(code->getFrames()[3]->stack.size, 0);

    // A target on an existing frame adds nothing; the stack item is pushed.
    ZVector<int> onFrame;
    onFrame.add(2);
    onFrame.add(8);
    // From base 12 the targets are 14 and 20, and 20 already has a frame. The new frame at 14 is
    // index 3 in the list.
    code->insertFrames(onFrame, 12, VerificationType(ITEM_Integer, -1), -1, false, nullptr);
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 10, 12, 14, 15, 20}));
    EXPECT_EQ(typesText(code->getFrames()[3]->stack), "I");
}

TEST(FrameEditing, InsertedFramesWithGivenOrKeptLocals) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    code->keptLocalSlots.add(0);
    code->keptLocalSlots.add(2);
    ZVector<int> targets;
    targets.add(4);
    // With true and no list, the new frame keeps the types of the kept slots alone. Slot 0 is this
    // and slot 2 is where the long starts; slot 1, the int, is not kept but needs a Top so that
    // the long stays at slot 2.
    code->insertFrames(targets, 0, VerificationType(), -1, true, nullptr);
    std::string object = "O:" + std::to_string(c.thisClass());
    EXPECT_EQ(typesText(code->getFrames()[1]->locals), object + " T J");

    ZVector<VerificationType> given;
    given.add(VerificationType(ITEM_Null, -1));
    ZVector<int> later;
    later.add(9);
    // A given list takes precedence over the kept slots and becomes the locals as it stands.
    code->insertFrames(later, 0, VerificationType(), -1, true, &given);
    EXPECT_EQ(typesText(code->getFrames()[2]->locals), "N");
}

TEST(FrameEditing, DuplicatesTheFirstUninitializedOfThatOffset) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    StackMapFrame* f = addFrame(code, 10);
    f->stack.add(VerificationType(ITEM_Integer, -1));
    f->stack.add(VerificationType(ITEM_Uninitialized, 7));
    f->stack.add(VerificationType(ITEM_Uninitialized, 7));
    f->stack.add(VerificationType(ITEM_Float, -1));
    StackMapFrame* other = addFrame(code, 20);
    other->stack.add(VerificationType(ITEM_Uninitialized, 8));
    // One copy is added although two entries match, so two become three and not four. The items
    // around them keep their order, and the frame at 20 is left alone because its entry names
    // offset 8.
    code->duplicateUninitialized(7);
    EXPECT_EQ(typesText(f->stack), "I u:7 u:7 u:7 F");
    EXPECT_EQ(typesText(other->stack), "u:8");
}

TEST(FrameEditing, HandlerFrameKeepsOnlyTheKeptLocals) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    addFrame(code, 10);
    addFrame(code, 40);
    code->keptLocalSlots.add(0);
    code->keptLocalSlots.add(2);
    VerificationType throwable(ITEM_Object, 2);
    // The arguments are start, end and handler offset, then the type that the handler finds on its
    // stack. The new frame is placed between those at 10 and 40, since the list must stay sorted
    // by offset.
    code->addExceptionHandler(0, 30, 30, throwable);
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 10, 30, 40}));
    StackMapFrame* h = code->getFrames()[2];
    EXPECT_EQ(typesText(h->locals), "O:" + std::to_string(c.thisClass()) + " T J");
    EXPECT_EQ(typesText(h->stack), "O:2");

    // Nothing kept: every slot Top, a Long two of them.
    InstanceMethod d;
    d.code()->addExceptionHandler(0, 30, 30, throwable);
    EXPECT_EQ(typesText(d.code()->getFrames()[1]->locals), "T T T T");
}

TEST(FrameEditing, KeptPositionsAreSlotsPastALong) {
    MethodSpec m;
    m.access = 0x0009;
    m.descriptor = "(JI)V";
    m.maxLocals = 3;
    m.code.assign(20, 0);
    m.code.push_back(177);
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    code->keptLocalSlots.add(2);  // the int after the long's two slots
    code->addExceptionHandler(0, 20, 20, VerificationType(ITEM_Object, 2));
    // The long is a single entry covering slots 0 and 1, so slot 2 is the second entry. Dropping
    // the long leaves two Tops, one for each slot, which keeps the int at slot 2.
    EXPECT_EQ(typesText(code->getFrames()[1]->locals), "T T I");
}

TEST(FrameEditing, ConstructorHandlerFrameHoldsTheInitialisedThis) {
    MethodSpec m;
    m.access = 0x0001;
    m.name = "<init>";
    m.code.assign(20, 0);
    m.code.push_back(177);
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    EXPECT_EQ(code->getFrames()[0]->locals[0].tag, ITEM_UninitializedThis);
    code->keptLocalSlots.add(0);
    // The kept this appears as Object(C) in the handler frame although the entry frame has it
    // uninitialised. A verifier checks the handler's frame against the code it covers, so the
    // covered range has to begin after the superclass constructor call.
    code->addExceptionHandler(8, 20, 20, VerificationType(ITEM_Object, 2));
    EXPECT_EQ(typesText(code->getFrames()[1]->locals), "O:" + std::to_string(c.classFile->getThisClassIndex()));
}

TEST(FrameEditing, MergeFillsTheKeptSlotsIntoTheMethodsFrames) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    EXPECT_FALSE(code->mergeFrameLocals(-1));  // nothing kept
    code->keptLocalSlots.add(0);
    code->keptLocalSlots.add(2);
    StackMapFrame* thin = addFrame(code, 10);
    thin->locals.removeRange(1, thin->locals.size);  // [Object(C)]
    StackMapFrame* full = addFrame(code, 20);        // [Object(C), Integer, Long]
    StackMapFrame* wider = addFrame(code, 30);
    wider->locals.add(VerificationType(ITEM_Float, -1));
    // The result tells whether some frame changed. The thin frame lacks the int and the long: slot
    // 2 is kept and gets its Long back, while slot 1 is not kept and becomes Top. The full frame
    // keeps its Integer in slot 1, and the wider one keeps the Float past the kept slots.
    EXPECT_TRUE(code->mergeFrameLocals(-1));
    std::string object = "O:" + std::to_string(c.thisClass());
    EXPECT_EQ(typesText(thin->locals), object + " T J");
    EXPECT_EQ(typesText(full->locals), object + " I J");
    EXPECT_EQ(typesText(wider->locals), object + " I J F");
    EXPECT_FALSE(code->mergeFrameLocals(-1));  // nothing left to change
}

TEST(FrameEditing, MergeTakesTheHandlerFramesLocalsAndInitialisesThis) {
    MethodSpec m;
    m.access = 0x0001;
    m.name = "<init>";
    m.descriptor = "(F)V";
    m.maxLocals = 4;
    m.code.assign(60, 0);
    m.code.push_back(177);
    // Start 5, end 25, handler 40, and catch type 0, which catches everything.
    m.exceptions = {{5, 25, 40, 0}};
    LoadedClass c(ClassBytes::build(52, "C", {m}));
    CodeAttribute* code = c.code();
    code->keptLocalSlots.add(0);
    StackMapFrame* inside = addFrame(code, 12);  // [UninitializedThis, Float]
    inside->locals.removeRange(1, inside->locals.size);
    StackMapFrame* handler = addFrame(code, 40);
    handler->locals.add(VerificationType(ITEM_Integer, -1));  // [U, F, I]
    // The 8 is the offset of the constructor call. Offset 12 lies past it, so this becomes
    // Object(C). Offset 12 is also inside the range 5 to 25, so the Float and Integer that the
    // handler frame at 40 expects are filled in, although slot 0 is the one slot marked as kept.
    EXPECT_TRUE(code->mergeFrameLocals(8));
    std::string object = "O:" + std::to_string(c.classFile->getThisClassIndex());
    // Slot 1 from the handler frame covering offset 12; this past the call.
    EXPECT_EQ(typesText(inside->locals), object + " F I");
}

TEST(FrameEditing, FrameLocalsAtAnOffset) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    // There really is a frame at 0, so the empty result for offset 0 below does not come from a
    // missing frame.
    addFrame(code, 0);
    addFrame(code, 10)->locals.add(VerificationType(ITEM_Float, -1));
    EXPECT_EQ(typesText(code->getFrameLocalsAt(10)), "O:" + std::to_string(c.thisClass()) + " I J F");
    // The offset has to match exactly; 11 does not fall back to the frame at 10.
    EXPECT_EQ(code->getFrameLocalsAt(11).size, 0);
    // Below offset 1 there is never a result, but an empty one.
    EXPECT_EQ(code->getFrameLocalsAt(0).size, 0);
    EXPECT_EQ(code->getFrameLocalsAt(-1).size, 0);
}

TEST(FrameEditing, PendingLocalsEnterTheFramesFromAnOffset) {
    InstanceMethod c;  // max locals 4: this, int, long
    CodeAttribute* code = c.code();
    StackMapFrame* before = addFrame(code, 5);
    StackMapFrame* after = addFrame(code, 15);
    after->locals.removeRange(1, after->locals.size);
    // The new local starts at the old maximum, slot 4, and a double takes two slots, which raises
    // the maximum to 6.
    i32 slot = code->addLocal(VerificationType(ITEM_Double, -1), true);
    EXPECT_EQ(slot, 4);
    // The frame at 5 lies before offset 10 and stays as it was. The frame at 15 holds just this,
    // so slots 1 to 3 are padded with three Tops to bring the Double to slot 4. The pending list
    // is emptied, so the same local is not entered again later.
    code->applyPendingLocals(10);
    std::string object = "O:" + std::to_string(c.thisClass());
    EXPECT_EQ(typesText(before->locals), object + " I J");
    EXPECT_EQ(typesText(after->locals), object + " T T T D");
    EXPECT_EQ(code->getPendingLocals().size, 0);
    EXPECT_EQ(code->getMaxLocals(), 6);
}

TEST(FrameEditing, EditedFramesAreWrittenAndReadBack) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    ZVector<int> targets;
    targets.add(3);
    targets.add(70);
    // Both new frames get an Integer on the stack; the handler frame added next goes between them.
    code->insertFrames(targets, 0, VerificationType(ITEM_Integer, -1), -1, false, nullptr);
    code->addExceptionHandler(0, 60, 60, VerificationType(ITEM_Object, 2));
    i32 length = code->getLength();
    LoadedClass again(c.write());
    EXPECT_EQ(code->getLength(), length);  // the write's StackMapTable is gone again
    CodeAttribute* read = again.code();
    EXPECT_EQ(frameOffsets(read), (std::vector<int>{-1, 3, 60, 70}));
    // No slot was kept, and the trailing Tops survive the write and the read.
    EXPECT_EQ(typesText(read->getFrames()[2]->locals), "T T T T");
    EXPECT_EQ(typesText(read->getFrames()[2]->stack), "O:2");
    EXPECT_EQ(typesText(read->getFrames()[3]->stack), "I");
}

TEST(FrameEditing, BranchesResolvedAtOnePointShareOneFrame) {
    InstanceMethod c;
    CodeAttribute* code = c.code();
    // Two nested forward branches that both end at the same place record
    // that place twice.
    ByteCodeGenerator g;
    g.code.add(3);  // iconst_0
    g.branch(153);  // ifeq
    g.code.add(3);
    g.branch(153);
    g.code.add(0);  // nop
    // The first iconst_0 is at 0 with its ifeq at 1 to 3, the second at 4 with its ifeq at 5 to 7,
    // and the nop at 8. Both branches therefore end at 9, which becomes 19 with the base of 10.
    g.resolveBranch();
    g.resolveBranch();
    ASSERT_EQ(g.getBranchTargets().size, 2);
    ASSERT_EQ(g.getBranchTargets()[0], g.getBranchTargets()[1]);
    code->insertFrames(g.getBranchTargets(), 10, VerificationType(), -1, false, nullptr);
    // Two frames at one offset could not be written: the table stores the distance to the previous
    // frame minus one, which would be -1.
    EXPECT_EQ(frameOffsets(code), (std::vector<int>{-1, 19}));
    LoadedClass again(c.write());
    EXPECT_EQ(frameOffsets(again.code()), (std::vector<int>{-1, 19}));
}

TEST(FrameEditing, OldClassesHaveNoFrameWork) {
    MethodSpec m;
    m.code = {0, 0, 0, 177};
    LoadedClass c(ClassBytes::build(49, "C", {m}));
    CodeAttribute* code = c.code();
    EXPECT_FALSE(code->areFramesInUse());
    // Taken before the calls, so that the last check shows neither they nor the write added a
    // constant.
    i32 poolSize = c.classFile->getConstantPool().size;
    ZVector<int> targets;
    targets.add(1);
    // Without frames these calls do nothing, so callers need not ask areFramesInUse first.
    code->insertFrames(targets, 0, VerificationType(), -1, false, nullptr);
    code->addExceptionHandler(0, 3, 3, VerificationType(ITEM_Object, 2));
    code->duplicateUninitialized(0);
    code->applyPendingLocals(0);
    EXPECT_FALSE(code->mergeFrameLocals(-1));
    EXPECT_EQ(code->getFrames().size, 0);
    EXPECT_EQ(code->getFrameLocalsAt(1).size, 0);
    LoadedClass again(c.write());
    EXPECT_EQ(again.code()->findAttribute(ZString("StackMapTable")), nullptr);
    EXPECT_EQ(c.classFile->getConstantPool().size, poolSize);
}

}  // namespace
