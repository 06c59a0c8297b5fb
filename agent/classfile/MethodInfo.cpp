/*
 * Reads, edits and writes one method entry. The method owns its attributes but only borrows the
 * constant pool, which turns the stored indexes into names and descriptors and so must outlive it.
 * Attributes are found by name through that pool. Work on frames is handed to the Code attribute,
 * both to prepare them and to encode them during a write. Copying from another method goes through
 * that method's written bytes.
 */
#include "classfile/MethodInfo.h"

#include "classfile/AttributeInfo.h"
#include "classfile/AttributeInfoReader.h"
#include "classfile/AttributeNames.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/ExceptionsAttribute.h"

namespace {
constexpr const char* UNIT = "MethodInfo";
constexpr i32 LINE_NEW_ACCESS_FLAGS = 31;
constexpr i32 LINE_NEW_NAME_INDEX = 32;
constexpr i32 LINE_NEW_DESCRIPTOR_INDEX = 33;
constexpr i32 LINE_COPY_OTHER = 84;
constexpr i32 LINE_CODE_TEXT = 109;
constexpr i32 LINE_SAME_NAME_INDEX = 185;
constexpr i32 LINE_SAME_DESCRIPTOR_INDEX = 186;
constexpr i32 LINE_EXCEPTION_LIST = 214;
constexpr i32 LINE_INIT_FRAMES_CLASS = 226;

constexpr i32 COPY_CAPACITY = 256;
}

MethodInfo::MethodInfo(DataInput& in, ConstantPool* pool) : pool(pool) {
    accessFlags = in.readUnsignedShort();
    nameIndex = in.readUnsignedShort();
    descriptorIndex = in.readUnsignedShort();
    AttributeInfoReader::readList(in, pool, attributes);
}

MethodInfo::MethodInfo(i32 accessFlags, i32 nameIndex, i32 descriptorIndex, ConstantPool* pool)
    : accessFlags(accessFlags), nameIndex(nameIndex), descriptorIndex(descriptorIndex), pool(pool) {
    classFileCheck(accessFlags >= 0, UNIT, LINE_NEW_ACCESS_FLAGS);
    classFileCheck(nameIndex > 0, UNIT, LINE_NEW_NAME_INDEX);
    classFileCheck(descriptorIndex > 0, UNIT, LINE_NEW_DESCRIPTOR_INDEX);
}

MethodInfo::~MethodInfo() {
    attributes.deleteAll();
}

void MethodInfo::write(DataOutput& out) {
    out.writeShort(accessFlags);
    out.writeShort(nameIndex);
    out.writeShort(descriptorIndex);
    out.writeShort(attributes.size);
    const AttributeNames& names = AttributeNames::get();
    for (i32 i = 0; i < attributes.size; i++) {
        AttributeInfo* a = attributes[i];
        // Name and type must both fit; an attribute that fails either test is written as it
        // stands.
        CodeAttribute* code = a->hasName(*pool, names.code) ? dynamic_cast<CodeAttribute*>(a) : nullptr;
        if (code == nullptr) {
            a->write(out);
            continue;
        }
        try {
            code->writeWithStackMapTable(out);
        } catch (...) {
            // The removal is done on both ways out, so a failed write does not leave stack map
            // attributes behind either.
            code->removeAttributes(names.stackMapTable);
            throw;
        }
        code->removeAttributes(names.stackMapTable);
    }
}

void MethodInfo::copyAttributesFrom(const MethodInfo* other) {
    classFileCheckNotNull(other, UNIT, LINE_COPY_OTHER);
    ZVector<unsigned char> bytes(COPY_CAPACITY);
    DataOutput out(&bytes);
    // The write leaves the other method as it was (its frame table is built
    // for the write only).
    const_cast<MethodInfo*>(other)->write(out);
    // The bytes are complete before the old attributes go, so a write that throws leaves this
    // method's attributes as they were.
    attributes.deleteAll();
    DataInput in(&bytes);
    // Skips the access flags, name index and descriptor index: this method keeps its own, and
    // readList starts at the attribute count.
    in.readUnsignedShort();
    in.readUnsignedShort();
    in.readUnsignedShort();
    AttributeInfoReader::readList(in, pool, attributes);
}

CodeAttribute* MethodInfo::addCodeAttribute() {
    const ZString& codeName = AttributeNames::get().code;
    i32 index = -1;
    // Pool numbering starts at 1, and a slot may be null, so each is tested before its tag is
    // read.
    for (i32 i = 1; i < pool->size; i++) {
        ConstantPoolInfo* e = (*pool)[i];
        if (e != nullptr && e->tag == CONSTANT_Utf8 && static_cast<ConstantUtf8Info*>(e)->equals(codeName)) {
            index = i;
            break;
        }
    }
    classFileCheck(index > 0, UNIT, LINE_CODE_TEXT);
    CodeAttribute* code = new CodeAttribute(pool, index);
    // From here on the list owns the attribute; the caller gets a pointer to edit it, not to
    // delete it.
    attributes.add(code);
    return code;
}

const ZString& MethodInfo::getName() const {
    return ConstantPoolInfo::utf8At(*pool, nameIndex);
}

const ZString& MethodInfo::getDescriptor() const {
    return ConstantPoolInfo::utf8At(*pool, descriptorIndex);
}

ZString MethodInfo::getReturnType() const {
    const ZString& descriptor = getDescriptor();
    const char* text = descriptor.text;
    // In (I[J)Ljava/lang/String; the last ')' is at 4, so the text from 5 on is returned. Without
    // a ')' the whole descriptor is.
    for (i32 i = descriptor.length - 1; i >= 0; i--) {
        if (text[i] == ')') {
            return ZString(text + i + 1, descriptor.length - i - 1);
        }
    }
    return descriptor;
}

void MethodInfo::getParameterTypes(ZVector<ZString>& list) const {
    splitParameterTypes(getDescriptor(), list);
}

void MethodInfo::splitParameterTypes(const ZString& descriptor, ZVector<ZString>& list) {
    // (I[JLa/B;)V gives I, [J and La/B; as three entries. A class type cut off before its ';' gets
    // one added, so the list holds complete descriptors.
    forEachParameterType(descriptor, [&list](const char* type, i32 length, bool closed) {
        ZString t(type, length);
        if (!closed) {
            t.append(';');
        }
        list.add(t);
    });
}

bool MethodInfo::returnsVoid() const {
    return getDescriptor().endsWith(")V");
}

bool MethodInfo::hasSameNameAndDescriptor(i32 n, i32 d) const {
    classFileCheck(n >= 1, UNIT, LINE_SAME_NAME_INDEX);
    classFileCheck(d >= 1, UNIT, LINE_SAME_DESCRIPTOR_INDEX);
    return nameIndex == n && descriptorIndex == d;
}

CodeAttribute* MethodInfo::getCodeAttribute() const {
    const ZString& codeName = AttributeNames::get().code;
    for (i32 i = 0; i < attributes.size; i++) {
        AttributeInfo* a = attributes[i];
        if (a->hasName(*pool, codeName)) {
            // The search ends at the first match; the cast gives null if that attribute is of
            // another type.
            return dynamic_cast<CodeAttribute*>(a);
        }
    }
    return nullptr;
}

void MethodInfo::getExceptionClassNames(ZVector<ZString>* list) const {
    classFileCheckNotNull(list, UNIT, LINE_EXCEPTION_LIST);
    const ZString& exceptionsName = AttributeNames::get().exceptions;
    for (i32 i = 0; i < attributes.size; i++) {
        AttributeInfo* a = attributes[i];
        if (a->hasName(*pool, exceptionsName)) {
            // This relies on each attribute of that name being an ExceptionsAttribute, as
            // static_cast does not test it.
            static_cast<ExceptionsAttribute*>(a)->getExceptionClassNames(pool, list);
        }
    }
}

void MethodInfo::initFrames(ClassFile* classFile) {
    classFileCheckNotNull(classFile, UNIT, LINE_INIT_FRAMES_CLASS);
    CodeAttribute* code = getCodeAttribute();
    // Abstract and native methods have no Code attribute and are left alone.
    if (code != nullptr) {
        code->initFrames(classFile, this);
    }
}
