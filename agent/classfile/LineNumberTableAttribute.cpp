/*
 * Maps bytecode offsets to source lines. The pairs read from the input sit in one array, while
 * lineNumbers points to them and is what lookups, edits and writing go through. The lookup relies
 * on ascending startPc order.
 */
#include "classfile/LineNumberTableAttribute.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "LineNumberTableAttribute";
constexpr i32 LINE_SHIFT_DELTA = 48;
constexpr i32 LINE_REMAP_MAP = 58;
constexpr i32 LINE_GET_PC = 68;
}

LineNumberTableAttribute::LineNumberTableAttribute(DataInput& in, i32 nameIndex, i32 length)
    : AttributeInfo(nameIndex, length), block(nullptr), blockCount(0) {
    i32 count = in.readUnsignedShort();
    // Four bytes per entry: a count beyond the input fails before allocating.
    in.require(4 * count);
    block = new LineNumber[static_cast<size_t>(count)];
    blockCount = count;
    for (i32 i = 0; i < count; i++) {
        LineNumber* n = &block[i];
        n->startPc = in.readUnsignedShort();
        n->lineNumber = in.readUnsignedShort();
        lineNumbers.add(n);
    }
}

LineNumberTableAttribute::~LineNumberTableAttribute() {
    freeAll();
}

void LineNumberTableAttribute::freeAll() {
    for (i32 i = 0; i < lineNumbers.size; i++) {
        LineNumber* n = lineNumbers[i];
        // Entries outside the block were allocated singly; those inside go together with delete[]
        // below.
        if (n < block || n >= block + blockCount) {
            delete n;
        }
    }
    lineNumbers.removeRange(0, lineNumbers.size);
    delete[] block;
    block = nullptr;
    blockCount = 0;
}

void LineNumberTableAttribute::writeInfo(DataOutput& out) const {
    i32 n = lineNumbers.size;
    // Two bytes of count and four per entry: 3 entries take 14 bytes, the last one at offset 10.
    unsigned char* p = out.reserve(2 + 4 * n);
    DataOutput::putShort(p, n);
    for (i32 i = 0; i < n; i++) {
        const LineNumber* l = lineNumbers.data[i];
        DataOutput::putShort(p + 2 + 4 * i, l->startPc);
        DataOutput::putShort(p + 4 + 4 * i, l->lineNumber);
    }
}

void LineNumberTableAttribute::shiftOffsets(i32 delta) {
    shiftOffsets(delta, 0);
}

void LineNumberTableAttribute::shiftOffsets(i32 delta, i32 from) {
    classFileCheck(delta >= 0, UNIT, LINE_SHIFT_DELTA);
    for (i32 i = 0; i < lineNumbers.size; i++) {
        LineNumber* n = lineNumbers[i];
        // With delta 8 and from 10, starts 0, 4, 10 and 15 become 0, 4, 18 and 23.
        if (n->startPc > 0 && n->startPc >= from) {
            n->startPc += delta;
        }
    }
}

void LineNumberTableAttribute::remapOffsets(const i32* map) {
    classFileCheckNotNull(map, UNIT, LINE_REMAP_MAP);
    for (i32 i = 0; i < lineNumbers.size; i++) {
        LineNumber* n = lineNumbers[i];
        if (n->startPc > 0) {
            // The old startPc is the index, so the map needs an element for the largest offset in
            // the table.
            n->startPc = map[n->startPc];
        }
    }
}

i32 LineNumberTableAttribute::getLineNumber(i32 pc) const {
    classFileCheck(pc >= 0, UNIT, LINE_GET_PC);
    i32 line = 0;
    for (i32 i = 0; i < lineNumbers.size; i++) {
        const LineNumber* n = lineNumbers[i];
        if (n->startPc > pc) {
            return line;
        }
        line = n->lineNumber;
    }
    return line;
}
