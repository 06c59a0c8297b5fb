/*
 * Converts verification types between their encoded bytes, Java descriptors and an in-memory tag
 * with data. The class index of an UninitializedThis is not part of the encoding: the reading
 * constructor takes it from its caller, write leaves it out and equals ignores it. Both
 * fromDescriptor forms end in the same switch.
 */
#include "classfile/VerificationType.h"

#include "classfile/ClassFile.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/Fatal.h"

namespace {
constexpr const char* UNIT = "VerificationType";
constexpr i32 LINE_DATA = 17;
constexpr i32 LINE_READ_TAG = 27;
constexpr i32 LINE_EMPTY_DESCRIPTOR = 58;
constexpr i32 LINE_UNEXPECTED_TYPE = 84;

bool hasData(i32 tag) {
    return tag == ITEM_UninitializedThis || tag == ITEM_Object || tag == ITEM_Uninitialized;
}
}

VerificationType::VerificationType(i32 tag, i32 data) : tag(tag), data(-1) {
    // Data given with another tag is dropped, so such types keep -1 whatever the caller passes.
    if (hasData(tag)) {
        classFileCheck(data >= 0, UNIT, LINE_DATA);
        this->data = data;
    }
}

VerificationType::VerificationType(DataInput& in, i32 thisClassIndex) : tag(in.readUnsignedByte()), data(-1) {
    // The tag was read as an unsigned byte, so only the upper bound needs a check.
    classFileCheck(tag <= ITEM_Uninitialized, UNIT, LINE_READ_TAG);
    if (tag == ITEM_Object || tag == ITEM_Uninitialized) {
        data = in.readUnsignedShort();
    } else if (tag == ITEM_UninitializedThis) {
        data = thisClassIndex;
    }
}

void VerificationType::write(DataOutput& out) const {
    out.writeByte(tag);
    if (tag == ITEM_Object || tag == ITEM_Uninitialized) {
        out.writeShort(data);
    }
}

bool VerificationType::equals(const VerificationType& a, const VerificationType& b) {
    if (a.tag != b.tag) {
        return false;
    }
    return (a.tag != ITEM_Object && a.tag != ITEM_Uninitialized) || a.data == b.data;
}

VerificationType VerificationType::fromDescriptor(const ZString& descriptor, ClassFile* classFile) {
    classFileCheck(descriptor.length > 0, UNIT, LINE_EMPTY_DESCRIPTOR);
    const char* text = descriptor.text;
    if (text[0] == 'L') {
        // Cuts a class type at its ';' and ignores what follows. Ljava/lang/String; becomes 17
        // characters with closed false, and length - 1 = 16 then gives the name; the closed form
        // of 18 reaches the same 16 through length - 2.
        i32 end = 1;
        while (end < descriptor.length && text[end] != ';') {
            end++;
        }
        return fromDescriptor(text, end, false, classFile);
    }
    return fromDescriptor(text, descriptor.length, true, classFile);
}

VerificationType VerificationType::fromDescriptor(const char* type, i32 length, bool closed, ClassFile* classFile) {
    classFileCheck(length > 0, UNIT, LINE_EMPTY_DESCRIPTOR);
    switch (type[0]) {
    // The verifier has no separate types for byte, char, short and boolean; they count as int.
    case 'B':
    case 'C':
    case 'I':
    case 'S':
    case 'Z':
        return VerificationType(ITEM_Integer, -1);
    case 'F':
        return VerificationType(ITEM_Float, -1);
    case 'D':
        return VerificationType(ITEM_Double, -1);
    case 'J':
        return VerificationType(ITEM_Long, -1);
    case 'V':
        return VerificationType(ITEM_Top, -1);
    case 'L': {
        // The internal name between the 'L' and the ';'.
        i32 nameIndex = classFile->getOrAddUtf8(type + 1, closed ? length - 2 : length - 1);
        return VerificationType(ITEM_Object, classFile->getOrAddClass(nameIndex));
    }
    // An array's Class entry is named by its whole descriptor, unlike a plain class, so a missing
    // ';' must be put back before the lookup.
    case '[': {
        ZString array(type, length);
        if (!closed) {
            array.append(';');
        }
        return VerificationType(ITEM_Object, classFile->getOrAddClass(classFile->getOrAddUtf8(array)));
    }
    default: {
        ZString message("unexpected java type: ");
        message.append(type[0]);
        fatalError(message, UNIT, LINE_UNEXPECTED_TYPE);
    }
    }
}
