/*
 * Keeps an attribute's body as an uninterpreted block: either constructor fills it, writeInfo puts
 * the same bytes out, and the destructor releases it.
 */
#include "classfile/RawAttribute.h"

#include <cstring>

#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

RawAttribute::RawAttribute(DataInput& in, i32 nameIndex, i32 length)
    : AttributeInfo(nameIndex, length), info(nullptr), infoInArena(false) {
    // A length taken from the input is checked against what is left before
    // anything is allocated for it.
    in.require(length);
    // infoInArena records where the block came from; the destructor needs it to release the block
    // the matching way.
    info = ClassFileArena::newBytes(static_cast<size_t>(length), &infoInArena);
    in.readFully(info, length);
}

RawAttribute::RawAttribute(i32 nameIndex, const u8* bytes, i32 length)
    : AttributeInfo(nameIndex, length), info(nullptr), infoInArena(false) {
    info = ClassFileArena::newBytes(static_cast<size_t>(length), &infoInArena);
    // memcpy must not be given a null source, even for zero bytes.
    if (length > 0) {
        std::memcpy(info, bytes, static_cast<size_t>(length));
    }
}

RawAttribute::~RawAttribute() {
    ClassFileArena::deleteBytes(info, infoInArena);
}

void RawAttribute::writeInfo(DataOutput& out) const {
    if (length > 0) {
        out.write(info, length);
    }
}
