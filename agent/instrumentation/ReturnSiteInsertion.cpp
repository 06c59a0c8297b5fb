/*
 * Rewrites a method so that a prepared bytecode sequence runs before each return. One pass over a
 * private copy of the code finds the returns and builds a map from old to new offsets; the branch
 * operands and the size limit are then checked before anything in the CodeAttribute changes. After
 * that the new bytes are assembled and installed, and the tables and frames follow through the
 * same map.
 */
#include "instrumentation/ReturnSiteInsertion.h"

#include <memory>

#include "classfile/ByteCodeGenerator.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/VerificationType.h"
#include "foundation/Fatal.h"
#include "instrumentation/CodeWalk.h"
#include "instrumentation/OffsetTable.h"
#include "instrumentation/ProbeArguments.h"

namespace {

const char* const kUnit = kLoggerInstrumenterUnit;
constexpr i32 kLineOpcode = 1733;
constexpr i32 kLinePending = 1741;

constexpr i32 kMaxCodeLength = 65536;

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
        const i32 length = instructionLengthAt(old.get(), oldLength, pc, kUnit, kLineOpcode);
        addBranchOperands(table, old.get(), pc, length);
        // 172 to 177 are ireturn to return, each one byte long. With a 10-byte sequence and
        // returns at 5 and 8 of 9 bytes, the sequences start at 5 and 18, the returns move to 15
        // and 28, and map[9] is 29.
        if (op >= 172 && op <= 177) {
            sites.add(ReturnSite{pc, pc + inserted});
            map[pc] = pc + inserted;
            inserted += sequenceLength;
            pc += 1;
            continue;
        }
        for (i32 k = 0; k < length; k++) map[pc + k] = pc + k + inserted;
        pc += length;
    }
    map[oldLength] = oldLength + inserted;
    const i32 newLength = oldLength + inserted;
    // Only local buffers have changed so far, so this exit leaves the method as it was.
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
        // Looked up by old offset, so this has to happen before remapOffsets() moves the exception
        // table and frames.
        const i32 handler = code->findHandler(site.oldOffset);
        handlerLocals.add(code->getFrameLocalsAt(handler));
    }
    code->setCode(fresh.get(), newLength);
    code->remapOffsets(map.get(), oldLength);

    const VerificationType value = VerificationType::fromDescriptor(returnType, &classFile);
    for (i32 s = 0; s < sites.size; s++) {
        // An empty list means no locals were found for a handler; insertFrames() then gets a null
        // pointer and the flag set.
        const ZVector<VerificationType>* locals = handlerLocals[s].size != 0 ? &handlerLocals[s] : nullptr;
        code->insertFrames(returnCode.getBranchTargets(), sites[s].newOffset, value, superCallEnd, locals == nullptr,
                           locals);
    }
    code->incMaxStack(4);
    remapLocalVariableTables(code, map.get(), oldLength, newLength);
    return true;
}
