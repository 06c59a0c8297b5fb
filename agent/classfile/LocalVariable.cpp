/*
 * Reads, writes and frees the entries of local variable tables. readEntries puts the entries in
 * one array and lists a pointer to each. Callers keep the list, the array and its count, since
 * freeEntries needs all three to tell entries of the array from those allocated singly.
 */
#include "classfile/LocalVariable.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "LocalVariable";
constexpr i32 LINE_NAME_INDEX = 19;
constexpr i32 LINE_DESCRIPTOR_INDEX = 20;
constexpr i32 LINE_SET_START_PC = 32;
constexpr i32 LINE_SET_LENGTH = 37;
}

LocalVariable::LocalVariable(DataInput& in) {
    readFrom(in);
}

void LocalVariable::readFrom(DataInput& in) {
    startPc = in.readUnsignedShort();
    length = in.readUnsignedShort();
    nameIndex = in.readUnsignedShort();
    descriptorIndex = in.readUnsignedShort();
    index = in.readUnsignedShort();
    // Both must name a constant pool entry, and pool numbering starts at 1.
    classFileCheck(nameIndex >= 1, UNIT, LINE_NAME_INDEX);
    classFileCheck(descriptorIndex >= 1, UNIT, LINE_DESCRIPTOR_INDEX);
}

void LocalVariable::write(DataOutput& out) const {
    // Five two-byte values, reserved in one step and filled at fixed offsets.
    unsigned char* p = out.reserve(10);
    DataOutput::putShort(p, startPc);
    DataOutput::putShort(p + 2, length);
    DataOutput::putShort(p + 4, nameIndex);
    DataOutput::putShort(p + 6, descriptorIndex);
    DataOutput::putShort(p + 8, index);
}

void LocalVariable::setStartPc(i32 v) {
    classFileCheck(v >= 0, UNIT, LINE_SET_START_PC);
    startPc = v;
}

void LocalVariable::setLength(i32 v) {
    classFileCheck(v >= 0, UNIT, LINE_SET_LENGTH);
    length = v;
}

const ZString& LocalVariable::getName(const ConstantPool& pool) const {
    return ConstantPoolInfo::utf8At(pool, nameIndex);
}

LocalVariable* LocalVariable::readEntries(DataInput& in, ZVector<LocalVariable*>& entries, i32* blockCount) {
    i32 count = in.readUnsignedShort();
    // Ten bytes per entry: a count beyond the input fails before allocating.
    in.require(10 * count);
    LocalVariable* block = new LocalVariable[static_cast<size_t>(count)];
    try {
        for (i32 i = 0; i < count; i++) {
            block[i].readFrom(in);
            entries.add(&block[i]);
        }
    } catch (...) {
        // The pointers lead into the block, so they are dropped along with it and the caller's
        // list keeps none that dangle. The whole list is emptied, not just the entries added here,
        // so it should be empty at the call.
        entries.removeRange(0, entries.size);
        delete[] block;
        throw;
    }
    *blockCount = count;
    return block;
}

void LocalVariable::writeEntries(DataOutput& out, const ZVector<LocalVariable*>& entries) {
    out.writeShort(entries.size);
    for (i32 i = 0; i < entries.size; i++) {
        entries[i]->write(out);
    }
}

void LocalVariable::freeEntries(ZVector<LocalVariable*>& entries, LocalVariable* block, i32 blockCount) {
    for (i32 i = 0; i < entries.size; i++) {
        LocalVariable* v = entries[i];
        // The address decides: an entry within the block goes with the delete[] below, and
        // deleting it here as well would free it wrongly.
        if (v < block || v >= block + blockCount) {
            delete v;
        }
    }
    entries.removeRange(0, entries.size);
    delete[] block;
}
