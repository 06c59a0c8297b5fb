#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/VerificationType.h"
#include "foundation/Types.h"
#include "foundation/ZVector.h"

class ClassFile;
class DataInput;
class DataOutput;
class MethodInfo;

// One stack-map frame as an object: the code offset it describes (-1 for a
// method's initial frame), the locals in entry form (a Long or Double one
// entry for two slots) and the operand stack, bottom first.
class StackMapFrame {
public:
    // Made in the class file's arena while it is read (see ClassFileArena).
    static void* operator new(size_t n) { return ClassFileArena::newObject(n); }
    static void operator delete(void* p) { ClassFileArena::deleteObject(p); }
    // The initial frame of a method.
    StackMapFrame(ClassFile* classFile, MethodInfo* method);
    // A frame at offset with from's locals (UninitializedThis turned into
    // Object past the constructor call) and stackItem alone on the stack
    // (nothing for Top).
    StackMapFrame(const StackMapFrame* from, i32 offset, VerificationType stackItem, i32 ctorCallOffset);
    // Decodes one StackMapTable entry relative to the previous frame.
    StackMapFrame(const StackMapFrame* previous, DataInput& in, i32 thisClassIndex);

    // Encodes this frame as one StackMapTable entry relative to previous.
    void write(const StackMapFrame* previous, DataOutput& out) const;

    // 0 for equal locals; 1..3 for previous's plus that many entries; -1..-3
    // for previous's minus its last entries; 104 when a common entry
    // differs; the plain difference in entries beyond 4 either way.
    i32 compareLocals(const StackMapFrame* previous) const;
    // Enters locals allocated at the top of the local area of maxLocals slots.
    void addLocals(const ZVector<VerificationType>& types, i32 maxLocals);
    void trimTrailingTop();

    i32 getOffset() const { return offset; }
    ZVector<VerificationType>& getLocals() { return locals; }
    ZVector<VerificationType>& getStack() { return stack; }

    static constexpr i32 LOCALS_DIFFER = 104;

    i32 offset;
    ZVector<VerificationType> locals;
    ZVector<VerificationType> stack;
};
