/*
 * Turns the bytes of an attribute into an object whose class depends on the attribute's name. The
 * header is read first, the name is looked up in the constant pool, and the chosen constructor
 * consumes the body from the same stream. Other code finds attributes by name and then casts
 * without a type check, so the pairing of name and class made here must match those casts.
 */
#include "classfile/AttributeInfoReader.h"

#include "classfile/AnnotationsAttribute.h"
#include "classfile/AttributeNames.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/ConstantValueAttribute.h"
#include "classfile/DataInput.h"
#include "classfile/DeprecatedAttribute.h"
#include "classfile/ExceptionsAttribute.h"
#include "classfile/InnerClassesAttribute.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "classfile/ParameterAnnotationsAttribute.h"
#include "classfile/SourceFileAttribute.h"
#include "classfile/StackMapTableAttribute.h"
#include "classfile/SyntheticAttribute.h"
#include "classfile/UnknownAttribute.h"

AttributeInfo* AttributeInfoReader::read(DataInput& in, ConstantPool* pool) {
    i32 nameIndex = in.readUnsignedShort();
    i32 length = in.readInt();
    const ConstantUtf8Info* name =
        static_cast<const ConstantUtf8Info*>(ConstantPoolInfo::entryAt(*pool, nameIndex, CONSTANT_Utf8));
    const AttributeNames& names = AttributeNames::get();
    if (name->equals(names.code)) {
        // A Code attribute contains attributes of its own, whose names are resolved through the
        // pool, so it gets the pool as well.
        return new CodeAttribute(in, pool, nameIndex, length);
    }
    if (name->equals(names.constantValue)) {
        return new ConstantValueAttribute(in, nameIndex, length);
    }
    if (name->equals(names.deprecated)) {
        // The stream is not passed on, so no body bytes are consumed for this attribute; the same
        // goes for Synthetic.
        return new DeprecatedAttribute(nameIndex, length);
    }
    if (name->equals(names.exceptions)) {
        return new ExceptionsAttribute(in, nameIndex, length);
    }
    if (name->equals(names.innerClasses)) {
        return new InnerClassesAttribute(in, nameIndex, length);
    }
    if (name->equals(names.lineNumberTable)) {
        return new LineNumberTableAttribute(in, nameIndex, length);
    }
    if (name->equals(names.localVariableTable)) {
        return new LocalVariableTableAttribute(in, nameIndex, length);
    }
    if (name->equals(names.sourceFile)) {
        return new SourceFileAttribute(in, nameIndex, length);
    }
    if (name->equals(names.synthetic)) {
        return new SyntheticAttribute(nameIndex, length);
    }
    if (name->equals(names.localVariableTypeTable)) {
        return new LocalVariableTypeTableAttribute(in, nameIndex, length);
    }
    if (name->equals(names.stackMapTable)) {
        return new StackMapTableAttribute(in, nameIndex, length);
    }
    // Both names share one class, as their bodies have the same layout.
    if (name->equals(names.runtimeInvisibleAnnotations) || name->equals(names.runtimeVisibleAnnotations)) {
        return new AnnotationsAttribute(in, nameIndex, length);
    }
    if (name->equals(names.runtimeInvisibleParameterAnnotations)) {
        return new ParameterAnnotationsAttribute(in, nameIndex, length);
    }
    // Any other name ends here, RuntimeVisibleParameterAnnotations included.
    return new UnknownAttribute(in, nameIndex, length);
}

void AttributeInfoReader::readList(DataInput& in, ConstantPool* pool, ZVector<AttributeInfo*>& attributes) {
    try {
        i32 count = in.readUnsignedShort();
        for (i32 i = 0; i < count; i++) {
            attributes.add(read(in, pool));
        }
    } catch (...) {
        // This clears the whole vector, including anything it held before the call. The exception
        // then travels on, so that the owner can clean up the rest.
        attributes.deleteAll();
        throw;
    }
}
