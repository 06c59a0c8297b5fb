#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

class ClassFile;
class DataInput;
class DataOutput;

// The class-file format's verification_type_info tags.
enum VerificationTypeTag : i32 {
    ITEM_Top = 0,
    ITEM_Integer = 1,
    ITEM_Float = 2,
    ITEM_Double = 3,
    ITEM_Long = 4,
    ITEM_Null = 5,
    ITEM_UninitializedThis = 6,
    ITEM_Object = 7,
    ITEM_Uninitialized = 8,
};

// One verification type of a stack-map frame, a plain value. data is the
// Class entry of an Object, the offset of the `new` of an Uninitialized,
// this class's Class entry for UninitializedThis (kept in memory only) and
// -1 for every other tag. A Long or Double stands for two local slots.
class VerificationType {
public:
    VerificationType() : tag(ITEM_Top), data(-1) {}
    VerificationType(i32 tag, i32 data);
    VerificationType(DataInput& in, i32 thisClassIndex);

    // u1 tag, then u2 data for Object and Uninitialized only.
    void write(DataOutput& out) const;

    i32 getTag() const { return tag; }
    i32 getData() const { return data; }
    bool isTop() const { return tag == ITEM_Top; }
    // A Long or Double, which takes two local slots.
    bool isWide() const { return tag == ITEM_Long || tag == ITEM_Double; }

    static bool equals(const VerificationType& a, const VerificationType& b);
    // The type of a field descriptor (V gives Top); class types get their
    // Class entry, which may grow the pool.
    static VerificationType fromDescriptor(const ZString& descriptor, ClassFile* classFile);
    // The same for a type given as characters (length > 0), as split from a
    // method descriptor; `closed` false: a class type whose ';' is missing.
    static VerificationType fromDescriptor(const char* type, i32 length, bool closed, ClassFile* classFile);

    i32 tag;
    i32 data;
};
