#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/AttributeInfo.h"
#include "classfile/VerificationType.h"

class ClassFile;
class DataInput;
class LineNumberTableAttribute;
class LocalVariableTableAttribute;
class LocalVariableTypeTableAttribute;
class MethodInfo;
class StackMapFrame;

// A method's Code attribute together with the editing state the
// instrumentation needs while it inserts bytecode: the stack-map frames as
// objects, the locals added but not yet entered in the frames, and the
// parameters whose types stay valid in inserted handlers.
class CodeAttribute : public AttributeInfo {
public:
    struct ExceptionTableElement {
        i32 startPc;
        i32 endPc;
        i32 handlerPc;
        i32 catchType;  // 0: any exception
        static void* operator new(size_t n) { return ClassFileArena::newObject(n); }
        static void operator delete(void* p) { ClassFileArena::deleteObject(p); }
    };

    CodeAttribute(DataInput& in, ConstantPool* pool, i32 nameIndex, i32 length);
    // The body of a new method: a single return instruction.
    CodeAttribute(ConstantPool* pool, i32 nameIndex);
    ~CodeAttribute() override;
    void writeInfo(DataOutput& out) const override;

    const u8* getCode() const { return code; }
    i32 getCodeLength() const { return codeLength; }
    i32 getMaxStack() const { return maxStack; }
    i32 getMaxLocals() const { return maxLocals; }
    ZVector<AttributeInfo*>& getAttributes() { return attributes; }
    ZVector<ExceptionTableElement*>& getExceptionTable() { return exceptionTable; }
    ZVector<StackMapFrame*>& getFrames() { return frames; }
    bool areFramesInUse() const { return framesInUse; }

    // The first nested attribute of that name, or null.
    AttributeInfo* findAttribute(const ZString& name) const;
    // Removes and deletes every nested attribute of that name; the length
    // shrinks by each one's header and body.
    void removeAttributes(const ZString& name);

    // Prepares the frames when the class is read (class versions 50 and
    // later): the initial frame, then the decoded StackMapTable, which is
    // removed from the nested attributes.
    void initFrames(ClassFile* classFile, MethodInfo* method);
    // Appends a StackMapTable built from the frames (when there are frames
    // beyond the initial one); the method's write removes it again.
    void buildStackMapTable();
    // Writes the attribute as buildStackMapTable and write would, with the
    // table encoded straight into the output (no attribute is added).
    void writeWithStackMapTable(DataOutput& out) const;

    // --- Body and limits ---------------------------------------------------

    // The code becomes a copy of the n bytes; the attribute length follows.
    // Offsets elsewhere are not adjusted: shiftOffsets or remapOffsets next.
    void setCode(const u8* bytes, i32 n);
    // Stack and local sizes, capped at 32767.
    void incMaxStack(i32 n);
    void ensureMaxStack(i32 n);
    void incMaxLocals(i32 n);
    LineNumberTableAttribute* getLineNumberTable() const;
    LocalVariableTableAttribute* getLocalVariableTable() const;
    LocalVariableTypeTableAttribute* getLocalVariableTypeTable() const;
    // Prepares a body built from scratch: no line, local-variable or frame
    // tables, no exception entries, the given sizes, and frames that start
    // again from the method's initial frame.
    void resetForNewBody(ClassFile* classFile, MethodInfo* method, i32 maxLocals, i32 maxStack);

    // --- Relocation --------------------------------------------------------

    // After delta bytes were inserted at offset `from`: exception offsets,
    // line-number entries and frames (with their Uninitialized offsets) at
    // or after `from` move by delta. Local-variable tables are the caller's.
    void shiftOffsets(i32 delta, i32 from);
    // After the code was replaced by a rebuilt body: every offset goes
    // through the old-to-new map, which holds oldCodeLength + 1 entries; an
    // exception range ending at the old end ends at the new one.
    void remapOffsets(const i32* map, i32 oldCodeLength);

    // --- Locals ------------------------------------------------------------

    // The slot of a new local at the top of the local area (two slots for a
    // Long or Double). With frames in use its type (or Top) waits in the
    // pending locals until applyPendingLocals or dropPendingLocals.
    i32 addLocal(VerificationType type, bool keepType);
    // Gives the pending locals' slots back.
    void dropPendingLocals();
    const ZVector<VerificationType>& getPendingLocals() const { return pendingLocals; }

    // --- Exception table ---------------------------------------------------

    // The handler of the first entry whose range holds pc, else -1.
    i32 findHandler(i32 pc) const;
    // The smallest end of the ranges that hold pc strictly inside, else the
    // code length.
    i32 findEnclosingRangeEnd(i32 pc) const;
    // Entries that start at or before pc end and handle delta bytes later;
    // their handler frames move with them.
    void stretchHandlers(i32 pc, i32 delta);
    // Appends a catch-any entry [start, end) with its handler frame (the
    // exception type on the stack) and places it before the first entry
    // whose range encloses it.
    void addExceptionHandler(i32 start, i32 end, i32 handler, VerificationType exceptionType);

    // --- Stack-map frame editing ------------------------------------------

    // A copy of the locals of the frame at exactly that offset; empty when
    // the offset is below 1, frames are not in use or no frame is there.
    ZVector<VerificationType> getFrameLocalsAt(i32 offset) const;
    // Enters the pending locals in every frame at or after `from`.
    void applyPendingLocals(i32 from);
    // Frames at base + each target (in increasing order) of inserted code,
    // copied from the frame before, with stackItem alone on the stack.
    void insertFrames(const ZVector<int>& targets, i32 base, VerificationType stackItem, i32 ctorCallOffset,
                      bool keepOnlyKept, const ZVector<VerificationType>* locals);
    // One more copy of Uninitialized(newOffset) on the stack of every frame
    // that holds one.
    void duplicateUninitialized(i32 newOffset);
    // Completes the locals of the method's own frames with the kept slots
    // and the handler frames; true when a frame changed.
    bool mergeFrameLocals(i32 ctorCallOffset);

private:
    void freeAll();
    void writeBody(DataOutput& out, i32 extraAttributes) const;
    // The locals of a frame made for inserted handler code: kept positions
    // keep their type, every other one becomes Top (two for Long, Double).
    ZVector<VerificationType> keptLocalsOnly(const ZVector<VerificationType>& locals) const;
    // The frame after the initial one whose offset is `offset`, or null.
    StackMapFrame* findFrameAt(i32 offset) const;
    // The frame of a new handler: the initial frame's kept locals and the
    // exception type on the stack, placed before the first frame at or
    // after the handler.
    void insertHandlerFrame(i32 handler, VerificationType exceptionType);

    i32 maxStack;
    i32 maxLocals;
    i32 codeLength;
    u8* code;
    ConstantPool* pool;
    ZVector<AttributeInfo*> attributes;
    ZVector<ExceptionTableElement*> exceptionTable;

public:
    // Positions in the initial frame's locals whose types stay valid in the
    // frames of inserted handler code; filled by the instrumentation.
    ZVector<int> keptLocalSlots;

private:
    ZVector<StackMapFrame*> frames;
    ZVector<VerificationType> pendingLocals;
    i32 stackMapTableNameIndex;
    bool framesInUse;
    // The code read with the class lies in its arena.
    bool codeInArena;
};
