/*
 * Holds a method's Code attribute in editable form: it is parsed from a class file or created
 * minimal, changed, and written back. The inherited length is kept in step by hand, so each edit
 * that adds or removes bytes must adjust it. For classes of version 50 or later, initFrames turns
 * the stack map into frame objects, which the relocation methods then move together with the
 * exception and line-number tables. At the end the frames go back into bytes, either through
 * buildStackMapTable as an attribute or directly in writeWithStackMapTable.
 */
#include "classfile/CodeAttribute.h"

#include <cstring>

#include "classfile/AttributeInfoReader.h"
#include "classfile/AttributeNames.h"
#include "classfile/ClassFile.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/MethodInfo.h"
#include "classfile/StackMapFrame.h"
#include "classfile/StackMapTableAttribute.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "foundation/Fatal.h"

namespace {
constexpr const char* UNIT = "CodeAttribute";
constexpr i32 LINE_NAME_INDEX = 88;
constexpr i32 LINE_LENGTH = 89;
constexpr i32 LINE_CODE_LENGTH = 95;
constexpr i32 LINE_EXCEPTION_RANGE = 104;
constexpr i32 LINE_INIT_FRAMES_TWICE = 410;
constexpr i32 LINE_STACK_MAP_NAME = 436;

constexpr i32 MAX_CODE_LENGTH = 65535;
// Two bytes each for max stack and max locals, four for the code length, one for the single
// instruction, and two each for the empty exception table and attribute list: 2 + 2 + 4 + 1 + 2 +
// 2 = 13.
constexpr i32 NEW_BODY_LENGTH = 13;
constexpr u8 OPCODE_RETURN = 177;
constexpr i32 STACK_MAP_TABLE_CAPACITY = 32;
}

CodeAttribute::CodeAttribute(DataInput& in, ConstantPool* pool, i32 nameIndex, i32 length)
    : AttributeInfo(nameIndex, length), maxStack(0), maxLocals(0), codeLength(0), code(nullptr), pool(pool),
      stackMapTableNameIndex(-1), framesInUse(false), codeInArena(false) {
    classFileCheck(nameIndex >= 1, UNIT, LINE_NAME_INDEX);
    classFileCheck(length >= 0, UNIT, LINE_LENGTH);
    try {
        maxStack = in.readUnsignedShort();
        maxLocals = in.readUnsignedShort();
        i32 n = in.readInt();
        classFileCheck(n >= 1 && n <= MAX_CODE_LENGTH, UNIT, LINE_CODE_LENGTH);
        in.require(n);
        code = ClassFileArena::newBytes(static_cast<size_t>(n), &codeInArena);
        codeLength = n;
        in.readFully(code, n);
        i32 exceptionCount = in.readUnsignedShort();
        for (i32 i = 0; i < exceptionCount; i++) {
            ExceptionTableElement e;
            e.startPc = in.readUnsignedShort();
            e.endPc = in.readUnsignedShort();
            e.handlerPc = in.readUnsignedShort();
            e.catchType = in.readUnsignedShort();
            classFileCheck(e.endPc > e.startPc, UNIT, LINE_EXCEPTION_RANGE);
            // The entry goes to the heap only after its check, so a failed check leaves no entry
            // that the table does not own.
            exceptionTable.add(new ExceptionTableElement(e));
        }
        AttributeInfoReader::readList(in, pool, attributes);
    } catch (...) {
        // A destructor does not run for an object whose constructor throws, so what was read so
        // far is freed here.
        freeAll();
        throw;
    }
}

CodeAttribute::CodeAttribute(ConstantPool* pool, i32 nameIndex)
    : AttributeInfo(nameIndex, NEW_BODY_LENGTH), maxStack(0), maxLocals(0), codeLength(1), code(new u8[1]),
      pool(pool), stackMapTableNameIndex(-1), framesInUse(false), codeInArena(false) {
    code[0] = OPCODE_RETURN;
}

CodeAttribute::~CodeAttribute() {
    freeAll();
}

// Serves both the destructor and a failed constructor, so it must cope with a half-filled object.
// codeInArena goes along with the bytes because they may come from the arena or from new. The pool
// is only referred to and stays alive.
void CodeAttribute::freeAll() {
    ClassFileArena::deleteBytes(code, codeInArena);
    code = nullptr;
    codeLength = 0;
    attributes.deleteAll();
    exceptionTable.deleteAll();
    frames.deleteAll();
}

void CodeAttribute::writeInfo(DataOutput& out) const {
    writeBody(out, 0);
}

// extraAttributes raises only the written count. The caller must then write that many attributes
// itself, directly after this body.
void CodeAttribute::writeBody(DataOutput& out, i32 extraAttributes) const {
    out.writeShort(maxStack);
    out.writeShort(maxLocals);
    out.writeInt(codeLength);
    out.write(code, codeLength);
    out.writeShort(exceptionTable.size);
    for (i32 i = 0; i < exceptionTable.size; i++) {
        const ExceptionTableElement* e = exceptionTable[i];
        out.writeShort(e->startPc);
        out.writeShort(e->endPc);
        out.writeShort(e->handlerPc);
        out.writeShort(e->catchType);
    }
    out.writeShort(attributes.size + extraAttributes);
    for (i32 i = 0; i < attributes.size; i++) {
        attributes[i]->write(out);
    }
}

AttributeInfo* CodeAttribute::findAttribute(const ZString& name) const {
    return AttributeInfo::find(attributes, *pool, name);
}

void CodeAttribute::removeAttributes(const ZString& name) {
    for (i32 i = 0; i < attributes.size;) {
        AttributeInfo* a = attributes[i];
        if (a->hasName(*pool, name)) {
            // Every attribute has a header of six bytes, two for the name index and four for the
            // length, which its own length leaves out.
            length -= 6 + a->getLength();
            // The next attribute moves into place i, so i advances only when nothing was removed.
            attributes.removeRange(i, i + 1);
            delete a;
        } else {
            i++;
        }
    }
}

void CodeAttribute::initFrames(ClassFile* classFile, MethodInfo* method) {
    framesInUse = classFile->getMajorVersion() >= 50;
    if (!framesInUse) {
        return;
    }
    classFileCheck(frames.size == 0, UNIT, LINE_INIT_FRAMES_TWICE);
    // Frame 0 is the state at method entry, derived from the method itself. It is never written to
    // the table, but it is the base the first written frame is encoded against, which is why loops
    // over movable frames start at 1.
    frames.add(new StackMapFrame(classFile, method));
    const ZString& stackMapTable = AttributeNames::get().stackMapTable;
    stackMapTableNameIndex = classFile->getOrAddUtf8(stackMapTable);
    AttributeInfo* table = findAttribute(stackMapTable);
    if (table != nullptr) {
        static_cast<StackMapTableAttribute*>(table)->readFrames(frames, classFile->getThisClassIndex());
        // From here on the frames are the only copy. Were the old attribute kept, a second table
        // would be written beside it with outdated offsets.
        removeAttributes(stackMapTable);
    }
}

void CodeAttribute::buildStackMapTable() {
    // With fewer than two frames there is just the entry state, which needs no table.
    if (!framesInUse || frames.size < 2) {
        return;
    }
    classFileCheck(stackMapTableNameIndex >= 0, UNIT, LINE_STACK_MAP_NAME);
    ZVector<unsigned char> bytes(STACK_MAP_TABLE_CAPACITY);
    DataOutput out(&bytes);
    out.writeShort(frames.size - 1);
    for (i32 i = 1; i < frames.size; i++) {
        // Each frame is encoded relative to the one before it, so the list must be in code order
        // by now.
        frames[i]->write(frames[i - 1], out);
    }
    StackMapTableAttribute* table = new StackMapTableAttribute(stackMapTableNameIndex, bytes.data, bytes.size);
    length += 6 + table->getLength();
    attributes.add(table);
}

void CodeAttribute::writeWithStackMapTable(DataOutput& out) const {
    // Use either this method or buildStackMapTable, not both: the frames stay in the list after a
    // build, so the table would be written twice.
    if (!framesInUse || frames.size < 2) {
        write(out);
        return;
    }
    classFileCheck(stackMapTableNameIndex >= 0, UNIT, LINE_STACK_MAP_NAME);
    out.writeShort(nameIndex);
    i32 lengthAt = out.getPosition();
    // The size is not known until the frames are encoded, so a zero holds the place and is
    // overwritten at the end.
    out.writeInt(0);
    writeBody(out, 1);
    // The table comes last, as the one buildStackMapTable appends.
    out.writeShort(stackMapTableNameIndex);
    i32 tableLengthAt = out.getPosition();
    out.writeInt(0);
    out.writeShort(frames.size - 1);
    for (i32 i = 1; i < frames.size; i++) {
        frames[i]->write(frames[i - 1], out);
    }
    // The four bytes of the length field itself do not count.
    i32 tableLength = out.getPosition() - tableLengthAt - 4;
    out.writeIntAt(tableLengthAt, tableLength);
    // The member length does not know about this table, since the method is const and changes
    // nothing. With a length of 40 and a table of 10 bytes, the written value is 40 + 6 + 10 = 56.
    out.writeIntAt(lengthAt, length + 6 + tableLength);
}

// --- Body and limits ----------------------------------------------------------

namespace {
constexpr i32 LINE_SET_CODE_NULL = 600;
constexpr i32 LINE_SET_CODE_LENGTH = 601;
constexpr i32 LINE_SHIFT_DELTA = 640;
constexpr i32 LINE_ENTRY_NULL = 641;
constexpr i32 LINE_REMAP_MAP = 680;
constexpr i32 LINE_REMAP_INDEX = 681;
constexpr i32 LINE_TOO_MANY_LOCALS = 720;
constexpr i32 LINE_STRETCH_DELTA = 760;
constexpr i32 LINE_STRETCH_FRAME = 761;
constexpr i32 LINE_HANDLER_START = 800;
constexpr i32 LINE_HANDLER_END = 801;
constexpr i32 LINE_HANDLER_PC = 802;

constexpr i32 MAX_SIZE = 32767;
constexpr i32 EXCEPTION_ENTRY_SIZE = 8;

i32 slotsOf(const VerificationType& t) {
    return t.isWide() ? 2 : 1;
}

// The new offset of an old one through an old-to-new map of oldCodeLength + 1
// entries.
i32 mapOffset(const i32* map, i32 oldCodeLength, i32 offset) {
    // The old code length itself is a valid offset, because exclusive range ends may point there;
    // hence the extra map entry.
    classFileCheck(offset >= 0 && offset <= oldCodeLength, UNIT, LINE_REMAP_INDEX);
    return map[offset];
}
}

void CodeAttribute::setCode(const u8* bytes, i32 n) {
    classFileCheckNotNull(bytes, UNIT, LINE_SET_CODE_NULL);
    classFileCheck(n >= 0, UNIT, LINE_SET_CODE_LENGTH);
    // At least one byte is allocated, so code is not null even for an empty body. The copy is made
    // before the old bytes are freed, so the source may lie within the current code.
    u8* copy = new u8[n > 0 ? static_cast<size_t>(n) : 1];
    if (n > 0) {
        std::memcpy(copy, bytes, static_cast<size_t>(n));
    }
    ClassFileArena::deleteBytes(code, codeInArena);
    code = copy;
    codeInArena = false;
    length += n - codeLength;
    codeLength = n;
}

void CodeAttribute::incMaxStack(i32 n) {
    // Growth stops at the cap: 32760 plus 10 gives 32767.
    maxStack = maxStack + n < MAX_SIZE ? maxStack + n : MAX_SIZE;
}

void CodeAttribute::ensureMaxStack(i32 n) {
    if (maxStack < n) {
        maxStack = n < MAX_SIZE ? n : MAX_SIZE;
    }
}

void CodeAttribute::incMaxLocals(i32 n) {
    maxLocals = maxLocals + n < MAX_SIZE ? maxLocals + n : MAX_SIZE;
}

LineNumberTableAttribute* CodeAttribute::getLineNumberTable() const {
    return static_cast<LineNumberTableAttribute*>(findAttribute(AttributeNames::get().lineNumberTable));
}

LocalVariableTableAttribute* CodeAttribute::getLocalVariableTable() const {
    return static_cast<LocalVariableTableAttribute*>(findAttribute(AttributeNames::get().localVariableTable));
}

LocalVariableTypeTableAttribute* CodeAttribute::getLocalVariableTypeTable() const {
    return static_cast<LocalVariableTypeTableAttribute*>(
        findAttribute(AttributeNames::get().localVariableTypeTable));
}

// Drops everything that describes the old instructions and returns the frames to the entry state
// alone. The code bytes and other attributes stay, so the caller still has to put in the new body
// with setCode.
void CodeAttribute::resetForNewBody(ClassFile* classFile, MethodInfo* method, i32 newMaxLocals, i32 newMaxStack) {
    const AttributeNames& names = AttributeNames::get();
    removeAttributes(names.lineNumberTable);
    removeAttributes(names.stackMapTable);
    removeAttributes(names.localVariableTable);
    removeAttributes(names.localVariableTypeTable);
    maxStack = newMaxStack;
    maxLocals = newMaxLocals;
    frames.deleteAll();
    frames.add(new StackMapFrame(classFile, method));
    for (i32 i = 0; i < exceptionTable.size; i++) {
        // The entries are counted off before deleteAll empties the table.
        length -= EXCEPTION_ENTRY_SIZE;
    }
    exceptionTable.deleteAll();
}

// --- Relocation ---------------------------------------------------------------

void CodeAttribute::shiftOffsets(i32 delta, i32 from) {
    // Makes room in the tables for delta bytes inserted at from; the code bytes are not touched.
    // With from 10 and delta 3, a range 4 to 10 with handler 20 becomes 4 to 13 with handler 23:
    // an end equal to from moves too, so the range takes in the inserted bytes.
    classFileCheck(delta >= 0, UNIT, LINE_SHIFT_DELTA);
    for (i32 i = 0; i < exceptionTable.size; i++) {
        ExceptionTableElement* e = exceptionTable[i];
        classFileCheckNotNull(e, UNIT, LINE_ENTRY_NULL);
        if (e->startPc >= from) e->startPc += delta;
        if (e->endPc >= from) e->endPc += delta;
        if (e->handlerPc >= from) e->handlerPc += delta;
    }
    const ZString& lineNumberTable = AttributeNames::get().lineNumberTable;
    // The loop visits every attribute instead of using getLineNumberTable, because a body may hold
    // several line-number tables.
    for (i32 i = 0; i < attributes.size; i++) {
        if (attributes[i]->hasName(*pool, lineNumberTable)) {
            static_cast<LineNumberTableAttribute*>(attributes[i])->shiftOffsets(delta, from);
        }
    }
    if (!framesInUse || frames.size < 2) {
        return;
    }
    for (i32 i = 1; i < frames.size; i++) {
        StackMapFrame* f = frames[i];
        if (f->offset >= from) {
            f->offset += delta;
        }
        ZVector<VerificationType>* lists[] = {&f->locals, &f->stack};
        for (ZVector<VerificationType>* list : lists) {
            for (i32 j = 0; j < list->size; j++) {
                VerificationType& t = list->data[j];
                // An uninitialized type holds the offset of its new instruction, so it has to move
                // with the code even when its frame lies before from.
                if (t.tag == ITEM_Uninitialized && t.data >= from) {
                    t.data += delta;
                }
            }
        }
    }
}

void CodeAttribute::remapOffsets(const i32* map, i32 oldCodeLength) {
    classFileCheckNotNull(map, UNIT, LINE_REMAP_MAP);
    for (i32 i = 0; i < exceptionTable.size; i++) {
        ExceptionTableElement* e = exceptionTable[i];
        classFileCheckNotNull(e, UNIT, LINE_ENTRY_NULL);
        e->startPc = mapOffset(map, oldCodeLength, e->startPc);
        // An end at the old code end goes to the current codeLength whatever the map says, so the
        // new code must be installed before this is called.
        e->endPc = e->endPc == oldCodeLength ? codeLength : mapOffset(map, oldCodeLength, e->endPc);
        e->handlerPc = mapOffset(map, oldCodeLength, e->handlerPc);
    }
    const ZString& lineNumberTable = AttributeNames::get().lineNumberTable;
    for (i32 i = 0; i < attributes.size; i++) {
        if (attributes[i]->hasName(*pool, lineNumberTable)) {
            LineNumberTableAttribute* table = static_cast<LineNumberTableAttribute*>(attributes[i]);
            const ZVector<LineNumberTableAttribute::LineNumber*>& entries = table->getLineNumbers();
            for (i32 j = 0; j < entries.size; j++) {
                if (entries[j]->startPc > 0) {
                    // Called only for its range check, its result being dropped: the table's own
                    // remapOffsets gets the map without its length.
                    mapOffset(map, oldCodeLength, entries[j]->startPc);
                }
            }
            table->remapOffsets(map);
        }
    }
    if (!framesInUse || frames.size < 2) {
        return;
    }
    for (i32 i = 1; i < frames.size; i++) {
        StackMapFrame* f = frames[i];
        f->offset = mapOffset(map, oldCodeLength, f->offset);
        ZVector<VerificationType>* lists[] = {&f->locals, &f->stack};
        for (ZVector<VerificationType>* list : lists) {
            for (i32 j = 0; j < list->size; j++) {
                VerificationType& t = list->data[j];
                if (t.tag == ITEM_Uninitialized) {
                    t.data = mapOffset(map, oldCodeLength, t.data);
                }
            }
        }
    }
}

// --- Locals -------------------------------------------------------------------

i32 CodeAttribute::addLocal(VerificationType type, bool keepType) {
    i32 w = slotsOf(type);
    if (maxLocals + w > MAX_SIZE) {
        // Capping would hand out a slot that is already in use.
        ZString message("too many locals: ");
        message.append(maxLocals);
        fatalError(message, UNIT, LINE_TOO_MANY_LOCALS);
    }
    // The new local takes the slots just above the old limit: with maxLocals 5 a long gets slot 5
    // and the limit becomes 7.
    maxLocals += w;
    if (framesInUse) {
        // A kept type is one entry even when it is wide, while the other form adds one default
        // entry per slot.
        if (keepType) {
            pendingLocals.add(type);
        } else {
            for (i32 i = 0; i < w; i++) {
                pendingLocals.add(VerificationType());
            }
        }
    }
    return maxLocals - w;
}

void CodeAttribute::dropPendingLocals() {
    // Takes back the slots of the locals still pending. addLocal records them only while frames
    // are in use, so without frames the limit stays as it is.
    for (i32 i = 0; i < pendingLocals.size; i++) {
        maxLocals -= slotsOf(pendingLocals[i]);
        if (maxLocals < 0) {
            maxLocals = 0;
        }
    }
    pendingLocals.removeRange(0, pendingLocals.size);
}

// --- Exception table ----------------------------------------------------------

i32 CodeAttribute::findHandler(i32 pc) const {
    for (i32 i = 0; i < exceptionTable.size; i++) {
        const ExceptionTableElement* e = exceptionTable[i];
        classFileCheckNotNull(e, UNIT, LINE_ENTRY_NULL);
        // The first matching entry wins, as in the JVM's own search, and the end is exclusive. The
        // catch type is not considered.
        if (e->startPc <= pc && pc < e->endPc) {
            return e->handlerPc;
        }
    }
    return -1;
}

i32 CodeAttribute::findEnclosingRangeEnd(i32 pc) const {
    i32 end = codeLength;
    bool found = false;
    for (i32 i = 0; i < exceptionTable.size; i++) {
        const ExceptionTableElement* e = exceptionTable[i];
        classFileCheckNotNull(e, UNIT, LINE_ENTRY_NULL);
        // The start must lie strictly before pc, so a range that opens at pc does not enclose it.
        // With ranges 0 to 20 and 5 to 12, pc 8 gives 12 but pc 5 gives 20. With no enclosing
        // range the answer is the code length.
        if (e->startPc < pc && pc < e->endPc && (!found || e->endPc < end)) {
            end = e->endPc;
            found = true;
        }
    }
    return end;
}

void CodeAttribute::stretchHandlers(i32 pc, i32 delta) {
    classFileCheck(delta >= 0, UNIT, LINE_STRETCH_DELTA);
    // Several entries may share one handler and so one frame: each distinct
    // frame moves once, after all entries were looked at.
    ZVector<StackMapFrame*> moved;
    for (i32 i = 0; i < exceptionTable.size; i++) {
        ExceptionTableElement* e = exceptionTable[i];
        classFileCheckNotNull(e, UNIT, LINE_ENTRY_NULL);
        if (e->startPc > pc) {
            continue;
        }
        if (framesInUse) {
            // The frame is looked up by the old handler offset, so this has to happen before
            // handlerPc is moved below.
            StackMapFrame* f = findFrameAt(e->handlerPc);
            classFileCheckNotNull(f, UNIT, LINE_STRETCH_FRAME);
            bool seen = false;
            for (i32 j = 0; j < moved.size && !seen; j++) {
                seen = moved[j] == f;
            }
            if (!seen) {
                moved.add(f);
            }
        }
        e->endPc += delta;
        e->handlerPc += delta;
    }
    for (i32 i = 0; i < moved.size; i++) {
        moved[i]->offset += delta;
    }
}

StackMapFrame* CodeAttribute::findFrameAt(i32 offset) const {
    // Frame 0 is skipped, so a search for offset 0 cannot return the entry state.
    for (i32 i = 1; i < frames.size; i++) {
        if (frames[i]->offset == offset) {
            return frames[i];
        }
    }
    return nullptr;
}

void CodeAttribute::addExceptionHandler(i32 start, i32 end, i32 handler, VerificationType exceptionType) {
    classFileCheck(start >= 0, UNIT, LINE_HANDLER_START);
    classFileCheck(end > start, UNIT, LINE_HANDLER_END);
    classFileCheck(handler >= 0, UNIT, LINE_HANDLER_PC);
    // Catch type 0 makes the handler catch everything.
    ExceptionTableElement* added = new ExceptionTableElement{start, end, handler, 0};
    exceptionTable.add(added);
    length += EXCEPTION_ENTRY_SIZE;
    if (framesInUse) {
        insertHandlerFrame(handler, exceptionType);
    }
    // The entry now stands last. It stays there if it is the only one or its range starts at 0.
    if (start == 0 || exceptionTable.size == 1) {
        return;
    }
    i32 last = exceptionTable.size - 1;
    for (i32 i = 0; i < last; i++) {
        const ExceptionTableElement* e = exceptionTable[i];
        classFileCheckNotNull(e, UNIT, LINE_ENTRY_NULL);
        // The JVM takes the first entry that covers a pc, so an inner range must stand before the
        // one around it. Adding 10 to 20 to a table with 0 to 50 puts the new entry at index 0;
        // behind the wider one it would never be reached.
        if (e->startPc <= start && e->endPc >= end) {
            // Shifting from the end down copies each pointer before its place is overwritten.
            for (i32 j = last; j > i; j--) {
                exceptionTable[j] = exceptionTable[j - 1];
            }
            exceptionTable[i] = added;
            return;
        }
    }
}
