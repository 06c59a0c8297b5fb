/*
 * Builds, decodes and encodes stack-map frames, each stored as a difference from the frame before
 * it. The chain starts at the method's initial frame, whose offset of -1 makes the first delta
 * equal to the first real offset. Decoding copies the previous frame's locals and edits them;
 * write goes the other way and uses compareLocals to choose a short form, or the full one when
 * none fits. A frame must therefore be written against the same predecessor it will later be
 * decoded against, in ascending offset order.
 */
#include "classfile/StackMapFrame.h"

#include "classfile/ClassFile.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/ConstantClassInfo.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/MethodInfo.h"

namespace {
constexpr const char* UNIT = "StackMapFrame";
constexpr i32 LINE_THIS_CLASS = 33;
constexpr i32 LINE_UNINITIALIZED_THIS_DATA = 58;
constexpr i32 LINE_RESERVED_FRAME_TYPE = 92;
constexpr i32 LINE_PREVIOUS = 131;
constexpr i32 LINE_OFFSET_ORDER = 133;

constexpr i32 ACC_STATIC = 0x0008;

constexpr i32 SAME_FRAME_EXTENDED = 251;
constexpr i32 SAME_LOCALS_1_STACK_ITEM_EXTENDED = 247;
constexpr i32 FULL_FRAME = 255;

// The entries behind the names, read without making strings of them (with
// the checks of the name getters).
const ConstantUtf8Info* utf8Entry(const ConstantPool& pool, i32 index) {
    return static_cast<const ConstantUtf8Info*>(ConstantPoolInfo::entryAt(pool, index, CONSTANT_Utf8));
}

i32 classNameIndex(const ConstantPool& pool, i32 index) {
    return static_cast<const ConstantClassInfo*>(ConstantPoolInfo::entryAt(pool, index, CONSTANT_Class))
        ->getNameIndex();
}
}

StackMapFrame::StackMapFrame(ClassFile* classFile, MethodInfo* method) : offset(-1) {
    const ConstantPool& pool = classFile->getConstantPool();
    if ((method->getAccessFlags() & ACC_STATIC) == 0) {
        i32 thisClass = classFile->getThisClassIndex();
        classFileCheck(thisClass >= 0, UNIT, LINE_THIS_CLASS);
        // A constructor starts with an uninitialized this, except in java/lang/Object, which has
        // no superclass constructor to call.
        bool uninitialized = utf8Entry(pool, method->getNameIndex())->equals("<init>", 6) &&
                             !utf8Entry(pool, classNameIndex(pool, thisClass))->equals("java/lang/Object", 16);
        locals.add(VerificationType(uninitialized ? ITEM_UninitializedThis : ITEM_Object, thisClass));
    }
    // One entry per parameter type, as getParameterTypes splits them.
    const ConstantUtf8Info* descriptor = utf8Entry(pool, method->getDescriptorIndex());
    MethodInfo::forEachParameterType(descriptor->getText(), descriptor->getTextLength(),
                                     [this, classFile](const char* type, i32 length, bool closed) {
                                         locals.add(VerificationType::fromDescriptor(type, length, closed, classFile));
                                     });
}

StackMapFrame::StackMapFrame(const StackMapFrame* from, i32 offset, VerificationType stackItem, i32 ctorCallOffset)
    : offset(offset) {
    locals = from->locals;
    // The comparison is strict because the call has not yet run at its own offset: with a call at
    // 4, a frame at 4 keeps UninitializedThis and one at 7 gets Object. -1 turns the conversion
    // off.
    if (ctorCallOffset != -1 && offset > ctorCallOffset) {
        for (i32 i = 0; i < locals.size; i++) {
            VerificationType& t = locals.data[i];
            if (t.tag == ITEM_UninitializedThis) {
                // The entry's data already holds this class's Class index, so it can become an
                // Object without asking the class file.
                classFileCheck(t.data >= 0, UNIT, LINE_UNINITIALIZED_THIS_DATA);
                t = VerificationType(ITEM_Object, t.data);
            }
        }
    }
    if (!stackItem.isTop()) {
        stack.add(stackItem);
    }
}

StackMapFrame::StackMapFrame(const StackMapFrame* previous, DataInput& in, i32 thisClassIndex) {
    i32 frameType = in.readUnsignedByte();
    i32 delta;
    if (frameType < 64) {
        delta = frameType;
        locals = previous->locals;
    } else if (frameType < 128) {
        // Type 70 means a delta of 6 with one stack item, which follows at once because the delta
        // needs no bytes of its own.
        delta = frameType - 64;
        locals = previous->locals;
        stack.add(VerificationType(in, thisClassIndex));
    } else if (frameType < SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
        // The format reserves types 128 to 246.
        classFileCheckFailed(UNIT, LINE_RESERVED_FRAME_TYPE);
    } else if (frameType == SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
        delta = in.readUnsignedShort();
        locals = previous->locals;
        stack.add(VerificationType(in, thisClassIndex));
    } else if (frameType < SAME_FRAME_EXTENDED) {
        delta = in.readUnsignedShort();
        locals = previous->locals;
        // Types 248 to 250 drop the last locals: 249 drops 251 - 249 = 2. These are entries, not
        // slots, so a Long goes in one step.
        for (i32 i = 0; i < SAME_FRAME_EXTENDED - frameType; i++) {
            locals.pop();
        }
    } else if (frameType == SAME_FRAME_EXTENDED) {
        delta = in.readUnsignedShort();
        locals = previous->locals;
    } else if (frameType < FULL_FRAME) {
        delta = in.readUnsignedShort();
        locals = previous->locals;
        // Types 252 to 254 append locals: 253 reads 253 - 251 = 2 of them.
        for (i32 i = 0; i < frameType - SAME_FRAME_EXTENDED; i++) {
            locals.add(VerificationType(in, thisClassIndex));
        }
    } else {
        delta = in.readUnsignedShort();
        // A full frame takes nothing from the previous locals. The reads must keep this order:
        // locals with their count, then stack with its count.
        i32 n = in.readUnsignedShort();
        for (i32 i = 0; i < n; i++) {
            locals.add(VerificationType(in, thisClassIndex));
        }
        i32 m = in.readUnsignedShort();
        for (i32 i = 0; i < m; i++) {
            stack.add(VerificationType(in, thisClassIndex));
        }
    }
    // The extra 1 means two frames can't share an offset: after a frame at 10, delta 0 gives 11.
    // For the initial frame it cancels the -1.
    offset = previous->offset + 1 + delta;
}

i32 StackMapFrame::compareLocals(const StackMapFrame* previous) const {
    i32 d = locals.size - previous->locals.size;
    // Counts this far apart rule out every short form, so the entries are not compared. A
    // difference of exactly 4 still is, but write then uses a full frame too.
    if (d > 4 || d < -4) {
        return d;
    }
    i32 common = d < 0 ? locals.size : previous->locals.size;
    for (i32 i = 0; i < common; i++) {
        if (!VerificationType::equals(locals[i], previous->locals[i])) {
            return LOCALS_DIFFER;
        }
    }
    return d;
}

void StackMapFrame::write(const StackMapFrame* previous, DataOutput& out) const {
    classFileCheckNotNull(previous, UNIT, LINE_PREVIOUS);
    i32 delta = offset - previous->offset - 1;
    // A frame at or before its predecessor can't be expressed: offsets 10 and 10 would give -1.
    classFileCheck(delta >= 0, UNIT, LINE_OFFSET_ORDER);
    i32 frameType = FULL_FRAME;
    i32 d = 0;
    // The one-item forms have no room for changed locals, so any difference here leaves the full
    // frame chosen above. With equal locals and a delta of 5 the type is 69.
    if (stack.size == 1 && compareLocals(previous) == 0) {
        frameType = delta < 64 ? 64 + delta : SAME_LOCALS_1_STACK_ITEM_EXTENDED;
    } else if (stack.size == 0) {
        d = compareLocals(previous);
        if (d == 0) {
            frameType = delta < 64 ? delta : SAME_FRAME_EXTENDED;
        } else if (d >= -3 && d <= 3) {
            // The sign of d picks the form: -2 gives 249, which drops two locals, and 2 gives 253,
            // which appends two.
            frameType = SAME_FRAME_EXTENDED + d;
        }
    }
    out.writeByte(frameType);
    // The type byte is itself the delta here, so nothing may follow it.
    if (frameType < 64) {
        return;
    }
    if (frameType < 128) {
        stack[0].write(out);
        return;
    }
    out.writeShort(delta);
    if (frameType == SAME_LOCALS_1_STACK_ITEM_EXTENDED) {
        // Only the append forms write entries; for the types that drop locals, the type byte and
        // delta say everything.
        stack[0].write(out);
    } else if (frameType > SAME_FRAME_EXTENDED && frameType < FULL_FRAME) {
        for (i32 i = locals.size - d; i < locals.size; i++) {
            locals[i].write(out);
        }
    } else if (frameType == FULL_FRAME) {
        out.writeShort(locals.size);
        for (i32 i = 0; i < locals.size; i++) {
            locals[i].write(out);
        }
        out.writeShort(stack.size);
        for (i32 i = 0; i < stack.size; i++) {
            stack[i].write(out);
        }
    }
}

void StackMapFrame::addLocals(const ZVector<VerificationType>& types, i32 maxLocals) {
    // Finds the slot where the new locals begin. With maxLocals 10, a Long and an Integer take 3
    // slots, so first is 7.
    i32 first = maxLocals;
    for (i32 i = 0; i < types.size; i++) {
        first -= types[i].isWide() ? 2 : 1;
    }
    i32 slots = 0;
    for (i32 i = 0; i < locals.size; i++) {
        slots += locals[i].isWide() ? 2 : 1;
    }
    // Each Top fills one unused slot, so the new entries land on their real slot numbers: if the
    // existing locals take 5 slots and first is 7, two are added.
    while (slots < first) {
        locals.add(VerificationType());
        slots++;
    }
    locals.addAll(types);
    // Runs after the append, since the padding before the new types must stay; only Tops at the
    // very end go.
    trimTrailingTop();
}

void StackMapFrame::trimTrailingTop() {
    while (locals.size > 0 && locals.peek().isTop()) {
        locals.pop();
    }
}
