/*
 * Holds the reading, checking, writing and lookup that the member reference kinds share. A
 * subclass passes its tag and unit name down; the constructors check that both indices are
 * positive, and the lookups later follow them through the pool given by the caller, since an entry
 * keeps no pointer to its pool.
 */
#include "classfile/ConstantMemberRefInfo.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/ConstantNameAndTypeInfo.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
// The same lines in each kind's unit.
constexpr i32 LINE_READ_CLASS_INDEX = 21;
constexpr i32 LINE_READ_NAME_AND_TYPE_INDEX = 22;
constexpr i32 LINE_NEW_CLASS_INDEX = 28;
constexpr i32 LINE_NEW_NAME_AND_TYPE_INDEX = 29;
constexpr i32 LINE_EQUALS_CLASS_INDEX = 39;
constexpr i32 LINE_EQUALS_NAME_AND_TYPE_INDEX = 40;

// The cast relies on entryAt having checked the tag first.
const ConstantNameAndTypeInfo* nameAndTypeAt(const ConstantPool& pool, i32 index) {
    return static_cast<ConstantNameAndTypeInfo*>(ConstantPoolInfo::entryAt(pool, index, CONSTANT_NameAndType));
}
}

ConstantMemberRefInfo::ConstantMemberRefInfo(u32 tag, DataInput& in, const char* unit) : ConstantPoolInfo(tag) {
    classIndex = in.readUnsignedShort();
    nameAndTypeIndex = in.readUnsignedShort();
    // Both shorts are consumed before either check. Index 0 is the pool's null element, so it can
    // name no entry.
    classFileCheck(classIndex > 0, unit, LINE_READ_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex > 0, unit, LINE_READ_NAME_AND_TYPE_INDEX);
}

ConstantMemberRefInfo::ConstantMemberRefInfo(u32 tag, i32 classIndex, i32 nameAndTypeIndex, const char* unit)
    : ConstantPoolInfo(tag), classIndex(classIndex), nameAndTypeIndex(nameAndTypeIndex) {
    classFileCheck(classIndex > 0, unit, LINE_NEW_CLASS_INDEX);
    classFileCheck(nameAndTypeIndex > 0, unit, LINE_NEW_NAME_AND_TYPE_INDEX);
}

void ConstantMemberRefInfo::write(DataOutput& out) const {
    out.writeByte(static_cast<i32>(tag));
    out.writeShort(classIndex);
    out.writeShort(nameAndTypeIndex);
}

// Compares indices, not text: references to equal names through different pool slots are unequal.
// An index below 1 fails the check instead of simply giving false.
bool ConstantMemberRefInfo::equals(i32 otherClassIndex, i32 otherNameAndTypeIndex, const char* unit) const {
    classFileCheck(otherClassIndex >= 1, unit, LINE_EQUALS_CLASS_INDEX);
    classFileCheck(otherNameAndTypeIndex >= 1, unit, LINE_EQUALS_NAME_AND_TYPE_INDEX);
    return classIndex == otherClassIndex && nameAndTypeIndex == otherNameAndTypeIndex;
}

const ZString& ConstantMemberRefInfo::getClassName(const ConstantPool& pool) const {
    return classNameAt(pool, classIndex);
}

// Takes two hops: the NameAndType entry, then the Utf8 entry its name index points to.
const ZString& ConstantMemberRefInfo::getName(const ConstantPool& pool) const {
    return nameAndTypeAt(pool, nameAndTypeIndex)->getName(pool);
}

const ZString& ConstantMemberRefInfo::getDescriptor(const ConstantPool& pool) const {
    return nameAndTypeAt(pool, nameAndTypeIndex)->getDescriptor(pool);
}
