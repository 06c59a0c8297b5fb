#pragma once

#include "classfile/AttributeInfo.h"
#include "classfile/VerificationType.h"

class ClassFile;
class DataInput;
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

private:
    void freeAll();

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
};
