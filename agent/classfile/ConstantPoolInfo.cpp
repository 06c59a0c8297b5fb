/*
 * Turns the tagged entries of a constant pool into objects and finds them again by index. read
 * consumes the tag and picks the class, whose constructor consumes the body, either on the heap or
 * in an arena. The lookups all pass through entryAt, whose tag check is what makes their downcasts
 * valid.
 */
#include "classfile/ConstantPoolInfo.h"

#include "classfile/ClassFileArena.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/ConstantClassInfo.h"
#include "classfile/ConstantDoubleInfo.h"
#include "classfile/ConstantFieldRefInfo.h"
#include "classfile/ConstantFloatInfo.h"
#include "classfile/ConstantIntInfo.h"
#include "classfile/ConstantInterfaceMethodRefInfo.h"
#include "classfile/ConstantInvokeDynamicInfo.h"
#include "classfile/ConstantLongInfo.h"
#include "classfile/ConstantMethodHandleInfo.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/ConstantMethodTypeInfo.h"
#include "classfile/ConstantNameAndTypeInfo.h"
#include "classfile/ConstantStringInfo.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/DataInput.h"
#include "foundation/AgentLog.h"

#include <new>

namespace {
constexpr const char* UNIT = "ConstantPoolInfo";
constexpr i32 LINE_ENTRY_MISSING = 71;
constexpr i32 LINE_ENTRY_TAG = 72;
}

ConstantPoolInfo::~ConstantPoolInfo() = default;

namespace {
template <class T>
ConstantPoolInfo* make(DataInput& in, ClassFileArena* arena) {
    // Without an arena the entry is an ordinary heap object and inArena stays false, so its owner
    // deletes it.
    if (arena == nullptr) {
        return new T(in);
    }
    ConstantPoolInfo* entry = new (arena->allocate(sizeof(T))) T(in);
    // Marks the entry for destruction in place: its memory belongs to the arena and must not be
    // passed to delete.
    entry->inArena = true;
    return entry;
}

// Utf8 needs its own version because its arena constructor also takes the arena, where it puts the
// text bytes next to the entry.
template <>
ConstantPoolInfo* make<ConstantUtf8Info>(DataInput& in, ClassFileArena* arena) {
    if (arena == nullptr) {
        return new ConstantUtf8Info(in);
    }
    ConstantPoolInfo* entry = new (arena->allocate(sizeof(ConstantUtf8Info))) ConstantUtf8Info(in, arena);
    entry->inArena = true;
    return entry;
}
}

ConstantPoolInfo* ConstantPoolInfo::read(DataInput& in) {
    return read(in, nullptr);
}

ConstantPoolInfo* ConstantPoolInfo::read(DataInput& in, ClassFileArena* arena) {
    i32 tag = in.readUnsignedByte();
    switch (tag) {
    case CONSTANT_Utf8: return make<ConstantUtf8Info>(in, arena);
    case CONSTANT_Integer: return make<ConstantIntInfo>(in, arena);
    case CONSTANT_Float: return make<ConstantFloatInfo>(in, arena);
    case CONSTANT_Long: return make<ConstantLongInfo>(in, arena);
    case CONSTANT_Double: return make<ConstantDoubleInfo>(in, arena);
    case CONSTANT_Class: return make<ConstantClassInfo>(in, arena);
    case CONSTANT_String: return make<ConstantStringInfo>(in, arena);
    case CONSTANT_Fieldref: return make<ConstantFieldRefInfo>(in, arena);
    case CONSTANT_Methodref: return make<ConstantMethodRefInfo>(in, arena);
    case CONSTANT_InterfaceMethodref: return make<ConstantInterfaceMethodRefInfo>(in, arena);
    case CONSTANT_NameAndType: return make<ConstantNameAndTypeInfo>(in, arena);
    case CONSTANT_MethodHandle: return make<ConstantMethodHandleInfo>(in, arena);
    case CONSTANT_MethodType: return make<ConstantMethodTypeInfo>(in, arena);
    case CONSTANT_InvokeDynamic: return make<ConstantInvokeDynamicInfo>(in, arena);
    // Tags outside the enum, such as 2 or 17, end here. Only the tag byte has been consumed, and
    // the body's length is unknown, so the caller cannot go on to the next entry after a null.
    default: {
        ZString message("Unknown Constant Pool Info tag: ");
        message.append(static_cast<long long>(tag));
        logMessage(message, nullptr);
        return nullptr;
    }
    }
}

ConstantPoolInfo* ConstantPoolInfo::entryAt(const ConstantPool& pool, i32 index, u32 tag) {
    ConstantPoolInfo* entry = pool[index];
    // Must come before the tag test, which dereferences the entry. Index 0 and the slot after a
    // Long or Double hold null and fail here.
    classFileCheckNotNull(entry, UNIT, LINE_ENTRY_MISSING);
    classFileCheck(entry->tag == tag, UNIT, LINE_ENTRY_TAG);
    return entry;
}

const ZString& ConstantPoolInfo::utf8At(const ConstantPool& pool, i32 index) {
    return static_cast<ConstantUtf8Info*>(entryAt(pool, index, CONSTANT_Utf8))->getValue();
}

// Two lookups in the same pool: the Class entry, then the Utf8 entry that holds its name.
const ZString& ConstantPoolInfo::classNameAt(const ConstantPool& pool, i32 index) {
    return static_cast<ConstantClassInfo*>(entryAt(pool, index, CONSTANT_Class))->getName(pool);
}
