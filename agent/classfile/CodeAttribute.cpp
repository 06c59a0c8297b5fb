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

namespace {
constexpr const char* UNIT = "CodeAttribute";
constexpr i32 LINE_NAME_INDEX = 88;
constexpr i32 LINE_LENGTH = 89;
constexpr i32 LINE_CODE_LENGTH = 95;
constexpr i32 LINE_EXCEPTION_RANGE = 104;
constexpr i32 LINE_INIT_FRAMES_TWICE = 410;
constexpr i32 LINE_STACK_MAP_NAME = 436;

constexpr i32 MAX_CODE_LENGTH = 65535;
constexpr i32 NEW_BODY_LENGTH = 13;
constexpr u8 OPCODE_RETURN = 177;
constexpr i32 STACK_MAP_TABLE_CAPACITY = 32;
}

CodeAttribute::CodeAttribute(DataInput& in, ConstantPool* pool, i32 nameIndex, i32 length)
    : AttributeInfo(nameIndex, length), maxStack(0), maxLocals(0), codeLength(0), code(nullptr), pool(pool),
      stackMapTableNameIndex(-1), framesInUse(false) {
    classFileCheck(nameIndex >= 1, UNIT, LINE_NAME_INDEX);
    classFileCheck(length >= 0, UNIT, LINE_LENGTH);
    try {
        maxStack = in.readUnsignedShort();
        maxLocals = in.readUnsignedShort();
        i32 n = in.readInt();
        classFileCheck(n >= 1 && n <= MAX_CODE_LENGTH, UNIT, LINE_CODE_LENGTH);
        in.require(n);
        code = new u8[static_cast<size_t>(n)];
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
            exceptionTable.add(new ExceptionTableElement(e));
        }
        AttributeInfoReader::readList(in, pool, attributes);
    } catch (...) {
        freeAll();
        throw;
    }
}

CodeAttribute::CodeAttribute(ConstantPool* pool, i32 nameIndex)
    : AttributeInfo(nameIndex, NEW_BODY_LENGTH), maxStack(0), maxLocals(0), codeLength(1), code(new u8[1]),
      pool(pool), stackMapTableNameIndex(-1), framesInUse(false) {
    code[0] = OPCODE_RETURN;
}

CodeAttribute::~CodeAttribute() {
    freeAll();
}

void CodeAttribute::freeAll() {
    delete[] code;
    code = nullptr;
    codeLength = 0;
    attributes.deleteAll();
    exceptionTable.deleteAll();
    frames.deleteAll();
}

void CodeAttribute::writeInfo(DataOutput& out) const {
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
    out.writeShort(attributes.size);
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
            length -= 6 + a->getLength();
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
    frames.add(new StackMapFrame(classFile, method));
    const ZString& stackMapTable = AttributeNames::get().stackMapTable;
    stackMapTableNameIndex = classFile->getOrAddUtf8(stackMapTable);
    AttributeInfo* table = findAttribute(stackMapTable);
    if (table != nullptr) {
        static_cast<StackMapTableAttribute*>(table)->readFrames(frames, classFile->getThisClassIndex());
        removeAttributes(stackMapTable);
    }
}

void CodeAttribute::buildStackMapTable() {
    if (!framesInUse || frames.size < 2) {
        return;
    }
    classFileCheck(stackMapTableNameIndex >= 0, UNIT, LINE_STACK_MAP_NAME);
    ZVector<unsigned char> bytes(STACK_MAP_TABLE_CAPACITY);
    DataOutput out(&bytes);
    out.writeShort(frames.size - 1);
    for (i32 i = 1; i < frames.size; i++) {
        frames[i]->write(frames[i - 1], out);
    }
    StackMapTableAttribute* table = new StackMapTableAttribute(stackMapTableNameIndex, bytes.data, bytes.size);
    length += 6 + table->getLength();
    attributes.add(table);
}
