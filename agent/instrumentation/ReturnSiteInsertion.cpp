#include "instrumentation/ReturnSiteInsertion.h"

#include <memory>

#include "classfile/ByteCodeGenerator.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/InstructionLengths.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "classfile/VerificationType.h"
#include "foundation/Fatal.h"
#include "instrumentation/OffsetTable.h"
#include "instrumentation/ProbeArguments.h"

namespace {

const char* const kUnit = kLoggerInstrumenterUnit;
constexpr i32 kLineOpcode = 1733;
constexpr i32 kLineTruncated = 1736;
constexpr i32 kLinePending = 1741;

constexpr i32 kMaxCodeLength = 65536;

i32 u4At(const u8* code, i32 at) {
    return static_cast<i32>((u32(code[at]) << 24) | (u32(code[at + 1]) << 16) | (u32(code[at + 2]) << 8) |
                            u32(code[at + 3]));
}

[[noreturn]] void wrongOpcode(i32 opcode) {
    ZString message("Wrong instruction opcode found: ");
    message.append(opcode);
    fatalError(message, kUnit, kLineOpcode);
}

void requireBytes(i32 pc, i64 need, i32 length) {
    if (static_cast<i64>(pc) + need > length) assertionFailed("assertion failed", kUnit, kLineTruncated);
}

struct ReturnSite {
    i32 oldOffset;
    i32 newOffset;
};

}  // namespace

bool insertInstrumentation(ClassFile& classFile, CodeAttribute* code, const ZString& returnType,
                           ByteCodeGenerator& returnCode, i32 otherInsertedLength, i32 superCallEnd) {
    if (returnCode.pendingBranches.size != 0) assertionFailed("assertion failed", kUnit, kLinePending);
    const i32 oldLength = code->getCodeLength();
    const i32 sequenceLength = returnCode.getSize();
    std::unique_ptr<u8[]> old(new u8[oldLength > 0 ? oldLength : 1]);
    for (i32 i = 0; i < oldLength; i++) old[i] = code->getCode()[i];
    std::unique_ptr<i32[]> map(new i32[oldLength + 1]);
    OffsetTable table;
    ZVector<ReturnSite> sites;
    i32 inserted = 0;
    i32 pc = 0;
    while (pc < oldLength) {
        const i32 op = old[pc];
        i32 length = 0;
        if ((op >= 153 && op <= 168) || op == 198 || op == 199) {
            table.add(pc, pc + 1, true);
            length = 3;
        } else if (op == 200 || op == 201) {
            table.add(pc, pc + 1, false);
            length = 5;
        } else if (op == 170) {
            const i32 at = (pc + 4) & ~3;
            requireBytes(at, 12, oldLength);
            const i64 count = static_cast<i64>(u4At(old.get(), at + 8)) - u4At(old.get(), at + 4) + 1;
            if (count < 0) assertionFailed("assertion failed", kUnit, kLineTruncated);
            requireBytes(at, 12 + 4 * count, oldLength);
            table.add(pc, at, false);
            for (i64 k = 0; k < count; k++) table.add(pc, at + 12 + 4 * static_cast<i32>(k), false);
            length = at + 12 + 4 * static_cast<i32>(count) - pc;
        } else if (op == 171) {
            const i32 at = (pc + 4) & ~3;
            requireBytes(at, 8, oldLength);
            const i32 pairs = u4At(old.get(), at + 4);
            if (pairs < 0) assertionFailed("assertion failed", kUnit, kLineTruncated);
            requireBytes(at, 8 + 8 * static_cast<i64>(pairs), oldLength);
            table.add(pc, at, false);
            for (i32 k = 0; k < pairs; k++) table.add(pc, at + 8 + 8 * k + 4, false);
            length = at + 8 + 8 * pairs - pc;
        } else if (op >= 172 && op <= 177) {
            sites.add(ReturnSite{pc, pc + inserted});
            map[pc] = pc + inserted;
            inserted += sequenceLength;
            pc += 1;
            continue;
        } else if (op == 196) {
            requireBytes(pc, 2, oldLength);
            length = old[pc + 1] == 132 ? 6 : 4;
        } else {
            length = instructionLengths[op];
            if (length < 1) wrongOpcode(op);
        }
        requireBytes(pc, length, oldLength);
        for (i32 k = 0; k < length; k++) map[pc + k] = pc + k + inserted;
        pc += length;
    }
    map[oldLength] = oldLength + inserted;
    const i32 newLength = oldLength + inserted;
    if (!fixBranchOffsets(table, old.get(), map.get(), oldLength) ||
        newLength >= kMaxCodeLength - otherInsertedLength) {
        return false;
    }

    // Every old byte at its new place, each return behind its sequence; the
    // locals of the handler covering each site are remembered for its frames.
    std::unique_ptr<u8[]> fresh(new u8[newLength > 0 ? newLength : 1]);
    ZVector<ZVector<VerificationType>> handlerLocals;
    for (i32 i = 0; i < oldLength; i++) fresh[map[i]] = old[i];
    for (i32 s = 0; s < sites.size; s++) {
        const ReturnSite& site = sites[s];
        returnCode.copyTo(fresh.get() + site.newOffset);
        fresh[site.newOffset + sequenceLength] = old[site.oldOffset];
        const i32 handler = code->findHandler(site.oldOffset);
        handlerLocals.add(code->getFrameLocalsAt(handler));
    }
    code->setCode(fresh.get(), newLength);
    code->remapOffsets(map.get(), oldLength);

    const VerificationType value = VerificationType::fromDescriptor(returnType, &classFile);
    for (i32 s = 0; s < sites.size; s++) {
        const ZVector<VerificationType>* locals = handlerLocals[s].size != 0 ? &handlerLocals[s] : nullptr;
        code->insertFrames(returnCode.getBranchTargets(), sites[s].newOffset, value, superCallEnd, locals == nullptr,
                           locals);
    }
    code->incMaxStack(4);
    if (LocalVariableTableAttribute* lvt = code->getLocalVariableTable()) {
        remapLocalVariables(lvt->getEntries(), map.get(), oldLength, newLength);
    }
    if (LocalVariableTypeTableAttribute* lvtt = code->getLocalVariableTypeTable()) {
        remapLocalVariables(lvtt->getEntries(), map.get(), oldLength, newLength);
    }
    return true;
}
