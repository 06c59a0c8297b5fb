/*
 * Keeps the name index and body length common to all attributes, writes that header ahead of the
 * subclass's body, and finds attributes by name. Names are resolved through the constant pool at
 * each call, so the same pool must be passed that the index refers to.
 */
#include "classfile/AttributeInfo.h"

#include <cstring>

#include "classfile/ClassFileChecks.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "AttributeInfo";
constexpr i32 LINE_NAME_INDEX = 16;
constexpr i32 LINE_LENGTH = 17;
constexpr i32 LINE_SET_LENGTH = 31;
}

AttributeInfo::AttributeInfo(i32 nameIndex, i32 length) : nameIndex(nameIndex), length(length) {
    // Index 0 never names a constant-pool entry.
    classFileCheck(nameIndex >= 1, UNIT, LINE_NAME_INDEX);
    // The file's length is an unsigned 32-bit number read into a signed one, so a length of 2^31
    // or more arrives negative and is refused here.
    classFileCheck(length >= 0, UNIT, LINE_LENGTH);
}

AttributeInfo::~AttributeInfo() = default;

void AttributeInfo::write(DataOutput& out) const {
    out.writeShort(nameIndex);
    out.writeInt(length);
    writeInfo(out);
}

void AttributeInfo::setLength(i32 n) {
    classFileCheck(n >= 0, UNIT, LINE_SET_LENGTH);
    length = n;
}

const ZString& AttributeInfo::getName(const ConstantPool& pool) const {
    return ConstantPoolInfo::utf8At(pool, nameIndex);
}

bool AttributeInfo::hasName(const ConstantPool& pool, const ZString& name) const {
    return static_cast<ConstantUtf8Info*>(ConstantPoolInfo::entryAt(pool, nameIndex, CONSTANT_Utf8))->equals(name);
}

AttributeInfo* AttributeInfo::find(const ZVector<AttributeInfo*>& attributes, const ConstantPool& pool,
                                   const ZString& name) {
    for (i32 i = 0; i < attributes.size; i++) {
        AttributeInfo* a = attributes[i];
        // The first match ends the search, so later attributes with the same name are not seen.
        if (a->hasName(pool, name)) {
            return a;
        }
    }
    return nullptr;
}
