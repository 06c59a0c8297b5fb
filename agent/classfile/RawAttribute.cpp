#include "classfile/RawAttribute.h"

#include <cstring>

#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

RawAttribute::RawAttribute(DataInput& in, i32 nameIndex, i32 length) : AttributeInfo(nameIndex, length), info(nullptr) {
    // A length taken from the input is checked against what is left before
    // anything is allocated for it.
    in.require(length);
    info = new u8[static_cast<size_t>(length)];
    in.readFully(info, length);
}

RawAttribute::RawAttribute(i32 nameIndex, const u8* bytes, i32 length)
    : AttributeInfo(nameIndex, length), info(new u8[static_cast<size_t>(length)]) {
    if (length > 0) {
        std::memcpy(info, bytes, static_cast<size_t>(length));
    }
}

RawAttribute::~RawAttribute() {
    delete[] info;
}

void RawAttribute::writeInfo(DataOutput& out) const {
    if (length > 0) {
        out.write(info, length);
    }
}
