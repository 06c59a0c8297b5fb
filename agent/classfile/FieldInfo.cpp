/*
 * Reads one field entry, three two-byte values and then its attribute list, and writes the same
 * layout back. The field owns its attribute objects and deletes them with itself.
 */
#include "classfile/FieldInfo.h"

#include "classfile/AttributeInfo.h"
#include "classfile/AttributeInfoReader.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "FieldInfo";
constexpr i32 LINE_NAME_INDEX = 17;
constexpr i32 LINE_DESCRIPTOR_INDEX = 18;
}

FieldInfo::FieldInfo(DataInput& in, ConstantPool* pool) {
    accessFlags = in.readUnsignedShort();
    nameIndex = in.readUnsignedShort();
    descriptorIndex = in.readUnsignedShort();
    // Index 0 is no usable pool entry in the class file format, so a field with one is refused
    // before its attributes are read.
    classFileCheck(nameIndex >= 1, UNIT, LINE_NAME_INDEX);
    classFileCheck(descriptorIndex >= 1, UNIT, LINE_DESCRIPTOR_INDEX);
    AttributeInfoReader::readList(in, pool, attributes);
}

FieldInfo::~FieldInfo() {
    attributes.deleteAll();
}

void FieldInfo::write(DataOutput& out) const {
    out.writeShort(accessFlags);
    out.writeShort(nameIndex);
    out.writeShort(descriptorIndex);
    out.writeShort(attributes.size);
    for (i32 i = 0; i < attributes.size; i++) {
        attributes[i]->write(out);
    }
}
