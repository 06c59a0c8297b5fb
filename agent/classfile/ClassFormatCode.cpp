// The format check of a Code attribute: the static form of the instructions
// (opcodes, operands, local-variable indices, branch targets, switch
// tables), the exception table and the attributes inside the code.
#include "classfile/ClassFormatChecker.h"
#include "classfile/ClassFormatNames.h"
#include "classfile/ConstantPoolInfo.h"
#include "classfile/InstructionLengths.h"

namespace classformat {

namespace {

// The tables that point into the code hold their pcs in two bytes, so a longer body could not be
// addressed by them.
constexpr i32 kMaxCodeLength = 65535;
constexpr i32 kMaxArrayDimensions = 255;

// Opcodes with more to check than their length.
enum Opcode : u32 {
    LDC = 0x12,
    LDC_W = 0x13,
    LDC2_W = 0x14,
    ILOAD = 0x15,
    ALOAD = 0x19,
    ILOAD_0 = 0x1a,
    ALOAD_3 = 0x2d,
    ISTORE = 0x36,
    ASTORE = 0x3a,
    ISTORE_0 = 0x3b,
    ASTORE_3 = 0x4e,
    IINC = 0x84,
    IFEQ = 0x99,
    GOTO = 0xa7,
    JSR = 0xa8,
    RET = 0xa9,
    TABLESWITCH = 0xaa,
    LOOKUPSWITCH = 0xab,
    GETSTATIC = 0xb2,
    PUTFIELD = 0xb5,
    INVOKEVIRTUAL = 0xb6,
    INVOKESPECIAL = 0xb7,
    INVOKESTATIC = 0xb8,
    INVOKEINTERFACE = 0xb9,
    INVOKEDYNAMIC = 0xba,
    NEW = 0xbb,
    NEWARRAY = 0xbc,
    ANEWARRAY = 0xbd,
    CHECKCAST = 0xc0,
    INSTANCEOF = 0xc1,
    WIDE = 0xc4,
    MULTIANEWARRAY = 0xc5,
    IFNULL = 0xc6,
    IFNONNULL = 0xc7,
    GOTO_W = 0xc8,
    JSR_W = 0xc9,
    // breakpoint (0xca) and everything above never stand in a class file.
    FIRST_RESERVED = 0xca,
};

// The cast through i16 extends the sign, which backward branches need: the bytes FF FD give -3,
// not 65533.
i32 s2(const u8* p) { return static_cast<i16>(static_cast<u16>(p[0] << 8 | p[1])); }
u32 u2(const u8* p) { return u32(p[0]) << 8 | p[1]; }
// Each byte is widened to u32 before its shift, so a high bit in the first byte is not shifted
// into the sign of an int. The final cast makes FF FF FF FD come out as -3.
i32 s4(const u8* p) { return static_cast<i32>(u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]); }

// The slots of a load or store: two for long and double.
i32 widthOfTypedOpcode(u32 opcode) {
    // The five typed loads, like the five typed stores, follow each other as int, long, float,
    // double, reference, so the distance from the first gives the type. dstore is 0x39, and 0x39 -
    // 0x36 = 3 means two slots. The opcode must have passed isTypedLocalOpcode, because any other
    // one gives a meaningless distance.
    const u32 base = opcode <= ALOAD ? ILOAD : ISTORE;
    const u32 type = opcode - base;
    return type == 1 || type == 3 ? 2 : 1;
}

bool isTypedLocalOpcode(u32 opcode) { return (opcode >= ILOAD && opcode <= ALOAD) || (opcode >= ISTORE && opcode <= ASTORE); }

}  // namespace

// Reads the attribute in file order and gathers what later steps need in facts. The instructions
// come first because they fill facts.starts, which the exception table and the stack map then use
// to tell an instruction from an operand byte. The code after each refuse counts on refuse not
// returning.
void Checker::checkCode(Cursor& body, const MethodFacts& method) {
    CodeFacts facts;
    facts.method = &method;
    body.u2();
    facts.maxLocals = static_cast<i32>(body.u2());
    const u32 length = body.u4();
    // The length is compared while still unsigned. Cast first, FFFFFFFF would be -1 and slip under
    // the upper limit.
    if (length == 0 || length > static_cast<u32>(kMaxCodeLength)) refuse(Words("Code") << "code length " << length);
    // On entry the arguments, with the receiver of an instance method, occupy the first locals, so
    // max_locals must at least hold them.
    if (method.argumentSlots > facts.maxLocals) refuse(Words("Code") << "max_locals below the arguments' slots");
    facts.length = static_cast<i32>(length);
    facts.start = body.take(length, "Code").pos;
    checkInstructions(facts);
    checkExceptionTable(body, facts);
    // The nested checks for line numbers, local variables and stack maps reach the facts through
    // this member, not through a parameter. It points at a local of this call, so it is set just
    // around checkAttributes and they must not run outside it.
    code = &facts;
    checkAttributes(body, Level::Code, &method);
    code = nullptr;
}

void Checker::checkInstructions(CodeFacts& facts) {
    // One flag per code byte, 1 where an instruction begins. Operand bytes, switch padding and
    // switch tables keep 0.
    facts.starts.assign(static_cast<size_t>(facts.length), 0);
    std::vector<i32> targets;
    for (i32 pc = 0; pc < facts.length;) {
        facts.starts[pc] = 1;
        pc += checkInstruction(facts, pc, targets);
    }
    // Targets wait until the whole code is walked, because a forward branch points at bytes whose
    // flags are not set yet. A goto at 10 with offset -3 gives target 7, which is refused if 7 is
    // an operand of an instruction that began at 5.
    for (i32 target : targets) {
        if (target < 0 || target >= facts.length || facts.starts[target] == 0) {
            refuse(Words("code") << "a branch to " << target << ", which is no instruction");
        }
    }
}

// Checks the instruction at pc and answers its length.
i32 Checker::checkInstruction(const CodeFacts& facts, i32 pc, std::vector<i32>& targets) {
    // This local hides the member of the same name: here code is the raw bytes, not the CodeFacts.
    const u8* code = bytes + facts.start;
    const u32 opcode = code[pc];
    if (opcode >= FIRST_RESERVED) refuse(Words("code") << "opcode " << opcode << " at " << pc);
    // Switches and wide have a length that depends on their operands, so they leave before the
    // fixed-length table is consulted.
    if (opcode == TABLESWITCH || opcode == LOOKUPSWITCH) return checkSwitch(facts, pc, targets);
    if (opcode == WIDE) return checkWide(facts, pc);
    const i32 length = instructionLengths[opcode];
    // Comparing with the bytes left guarantees that every operand read below stays inside the
    // code, and a length of at least 1 keeps the walk in checkInstructions moving forward.
    if (length < 1 || length > facts.length - pc) refuse(Words("code") << "the instruction at " << pc << " is cut off");
    const u8* operands = code + pc + 1;
    if ((opcode == JSR || opcode == JSR_W || opcode == RET) && major >= 51) {
        refuse(Words("code") << "jsr or ret in a class of version 51 or later at " << pc);
    }
    if (isTypedLocalOpcode(opcode)) {
        checkLocal(facts, pc, operands[0], widthOfTypedOpcode(opcode));
    } else if (opcode >= ILOAD_0 && opcode <= ALOAD_3) {
        // The short forms come in groups of four per type, with the index in the remainder.
        // dload_1 is 0x27: 0x27 - 0x1a = 13, 13 / 4 = 3 is double and 13 % 4 = 1 is the index, so
        // slots 1 and 2 are used and max_locals must be at least 3.
        const u32 type = (opcode - ILOAD_0) / 4;
        checkLocal(facts, pc, (opcode - ILOAD_0) % 4, type == 1 || type == 3 ? 2 : 1);
    } else if (opcode >= ISTORE_0 && opcode <= ASTORE_3) {
        const u32 type = (opcode - ISTORE_0) / 4;
        checkLocal(facts, pc, (opcode - ISTORE_0) % 4, type == 1 || type == 3 ? 2 : 1);
    } else if (opcode == IINC || opcode == RET) {
        checkLocal(facts, pc, operands[0], 1);
    } else if ((opcode >= IFEQ && opcode <= JSR) || opcode == IFNULL || opcode == IFNONNULL) {
        // Offsets count from the opcode of the branch itself, not from the instruction after it.
        // The opcodes from IFEQ to JSR are the two-byte branches: the conditional ones, goto and
        // jsr.
        targets.push_back(pc + s2(operands));
    } else if (opcode == GOTO_W || opcode == JSR_W) {
        targets.push_back(pc + s4(operands));
    } else if (opcode == LDC) {
        checkLoadableConstant(pc, operands[0]);
    } else if (opcode == LDC_W) {
        checkLoadableConstant(pc, u2(operands));
    } else if (opcode == LDC2_W) {
        const u32 index = u2(operands);
        // Either two-slot constant will do. When the tag is not Double, requireTag asks for Long
        // and so handles every other kind.
        if (tagAt(index) != CONSTANT_Double) requireTag(index, CONSTANT_Long, "ldc2_w");
    } else if (opcode >= GETSTATIC && opcode <= PUTFIELD) {
        requireTag(u2(operands), CONSTANT_Fieldref, "field instruction");
    } else if (opcode >= INVOKEVIRTUAL && opcode <= INVOKEDYNAMIC) {
        checkInvoke(pc, opcode, operands);
    } else if (opcode == NEW || opcode == ANEWARRAY || opcode == CHECKCAST || opcode == INSTANCEOF ||
               opcode == MULTIANEWARRAY) {
        const Text name = classNameAt(u2(operands), "class instruction");
        // The constant may name a plain class (0 dimensions) or an array such as [[I (2
        // dimensions), and the three checks below depend on that count.
        const i32 dimensions = arrayDimensions(name.bytes, name.length);
        if (opcode == NEW && dimensions > 0) refuse(Words("code") << "new of an array class at " << pc);
        // The operand names the element type and the new array adds one dimension to it: elements
        // of 254 dimensions still fit, elements of 255 would make 256.
        if (opcode == ANEWARRAY && dimensions + 1 > kMaxArrayDimensions) {
            refuse(Words("code") << "anewarray of too many dimensions at " << pc);
        }
        // The third operand says how many dimensions get a size. It must be at least 1 and no more
        // than the class has: for [[I, 1 and 2 pass and 3 is refused.
        if (opcode == MULTIANEWARRAY && (operands[2] == 0 || dimensions < static_cast<i32>(operands[2]))) {
            refuse(Words("code") << "multianewarray dimensions at " << pc);
        }
    } else if (opcode == NEWARRAY) {
        // The codes 4 to 11 stand for the eight primitive element types, boolean to long.
        if (operands[0] < 4 || operands[0] > 11) refuse(Words("code") << "newarray type at " << pc);
    }
    return length;
}

i32 Checker::checkSwitch(const CodeFacts& facts, i32 pc, std::vector<i32>& targets) {
    const u8* code = bytes + facts.start;
    // The table starts at the next multiple of four after the opcode.
    const i64 table = (static_cast<i64>(pc) + 4) & ~i64(3);
    // For a switch at 5 the table is at (5 + 4) & ~3 = 8, and for one at 7 it is also 8, with no
    // padding. Near the end of the code the table can lie past it, which makes left negative, and
    // the next test refuses that before anything is read.
    const i64 left = facts.length - table;
    const bool isTable = code[pc] == TABLESWITCH;
    if (left < (isTable ? 12 : 8)) refuse(Words("code") << "the switch at " << pc << " is cut off");
    const u8* p = code + table;
    targets.push_back(pc + s4(p));
    i64 end;
    if (isTable) {
        // The bounds are held in 64 bits because their distance may not fit in 32: from
        // -2147483648 to 2147483647 there are 4294967296 entries.
        const i64 low = s4(p + 4);
        const i64 high = s4(p + 8);
        if (low > high) refuse(Words("code") << "tableswitch bounds at " << pc);
        const i64 n = high - low + 1;
        // This must come before the loop: it limits n to what the remaining code can hold, so
        // neither the reads nor the growth of targets can run away on a huge range.
        if (n * 4 > left - 12) refuse(Words("code") << "the switch at " << pc << " is cut off");
        for (i64 k = 0; k < n; k++) targets.push_back(pc + s4(p + 12 + 4 * k));
        end = table + 12 + 4 * n;
    } else {
        const i64 n = s4(p + 4);
        // The count is read as signed, and a negative one would pass the size test below.
        if (n < 0) refuse(Words("code") << "lookupswitch pair count at " << pc);
        if (n * 8 > left - 8) refuse(Words("code") << "the switch at " << pc << " is cut off");
        for (i64 k = 0; k < n; k++) {
            const u8* pair = p + 8 + 8 * k;
            // Keys must rise strictly, so a duplicate is refused as well. The previous key lies
            // one pair, eight bytes, back.
            if (k > 0 && s4(pair) <= s4(pair - 8)) refuse(Words("code") << "lookupswitch keys out of order at " << pc);
            targets.push_back(pc + s4(pair + 4));
        }
        end = table + 8 + 8 * n;
    }
    // The length includes opcode and padding. A tableswitch at 5 with three entries has its table
    // at 8 and ends at 8 + 12 + 12 = 32, so it is 27 bytes long.
    return static_cast<i32>(end - pc);
}

i32 Checker::checkWide(const CodeFacts& facts, i32 pc) {
    const u8* code = bytes + facts.start;
    // The widened opcode is read next, so at least two bytes must be left; the full length can be
    // tested only once that opcode is known.
    if (facts.length - pc < 2) refuse(Words("code") << "wide at the end of the code at " << pc);
    const u32 opcode = code[pc + 1];
    // All forms hold wide, the opcode and a two-byte index; iinc adds a two-byte constant.
    const i32 length = opcode == IINC ? 6 : 4;
    if (opcode != IINC && opcode != RET && !isTypedLocalOpcode(opcode)) {
        refuse(Words("code") << "wide before opcode " << opcode << " at " << pc);
    }
    if (length > facts.length - pc) refuse(Words("code") << "the instruction at " << pc << " is cut off");
    if (opcode == RET && major >= 51) refuse(Words("code") << "ret in a class of version 51 or later at " << pc);
    checkLocal(facts, pc, u2(code + pc + 2), opcode == IINC || opcode == RET ? 1 : widthOfTypedOpcode(opcode));
    return length;
}

void Checker::checkLocal(const CodeFacts& facts, i32 pc, u32 index, i32 width) {
    // The last slot used must lie below max_locals, not just the first: a long at index 3 with
    // max_locals 4 gives 3 + 2 = 5 and is refused. The sum is taken in 64 bits so it cannot wrap.
    if (static_cast<i64>(index) + width > facts.maxLocals) {
        refuse(Words("code") << "local variable " << index << " beyond max_locals at " << pc);
    }
}

void Checker::checkLoadableConstant(i32 pc, u32 index) {
    const u8 tag = tagAt(index);
    // Long and Double are left out because they take two slots and belong to ldc2_w. Class
    // constants are loadable from version 49, method types and handles from 51.
    const bool ok = tag == CONSTANT_Integer || tag == CONSTANT_Float || tag == CONSTANT_String ||
                    (tag == CONSTANT_Class && major >= 49) ||
                    ((tag == CONSTANT_MethodType || tag == CONSTANT_MethodHandle) && major >= 51);
    if (!ok) {
        requireTag(index, CONSTANT_String, "ldc");
        refuse(Words("ldc") << "a constant of the wrong kind at " << pc);
    }
}

void Checker::checkInvoke(i32 pc, u32 opcode, const u8* operands) {
    const u32 index = u2(operands);
    if (opcode == INVOKEDYNAMIC) {
        requireTag(index, CONSTANT_InvokeDynamic, "invokedynamic");
        // The two bytes after the index are reserved and must be zero.
        if (operands[2] != 0 || operands[3] != 0) refuse(Words("code") << "invokedynamic operands at " << pc);
        return;
    }
    const u8 tag = tagAt(index);
    // From version 52 on, static methods and special calls may also name a method of an interface;
    // invokevirtual still needs a plain Methodref.
    const bool interfaceToo = (opcode == INVOKESPECIAL || opcode == INVOKESTATIC) && major >= 52;
    if (opcode == INVOKEINTERFACE) {
        requireTag(index, CONSTANT_InterfaceMethodref, "invokeinterface");
    } else if (!(interfaceToo && tag == CONSTANT_InterfaceMethodref)) {
        requireTag(index, CONSTANT_Methodref, "invoke");
    }
    const NameAndType nt = memberAt(index, "invoke");
    const bool isInit = nt.name.equals("<init>");
    // Of the names that begin with '<', only <init> may be called, and only by invokespecial
    // through a Methodref. A direct call of <clinit> is thus refused for every opcode.
    if (nt.name.startsWith('<') && !(isInit && opcode == INVOKESPECIAL && tag == CONSTANT_Methodref)) {
        refuse(Words("code") << "a call of a special method at " << pc);
    }
    if (opcode == INVOKEINTERFACE) {
        // The count operand repeats the argument slots plus one for the receiver: for (IJ)V that
        // is 1 + 2 + 1 = 4. The byte after it must be zero.
        const i32 slots = parameterSlots(nt.descriptor.bytes, nt.descriptor.length);
        if (static_cast<i32>(operands[2]) != slots + 1 || operands[3] != 0) {
            refuse(Words("code") << "invokeinterface count at " << pc);
        }
    }
}

void Checker::checkExceptionTable(Cursor& body, const CodeFacts& facts) {
    const u32 n = body.u2();
    for (u32 i = 0; i < n; i++) {
        const i32 start = static_cast<i32>(body.u2());
        const i32 end = static_cast<i32>(body.u2());
        const i32 handler = static_cast<i32>(body.u2());
        const u32 catchType = body.u2();
        // The order keeps the lookups in range: start is used as an index only after start < end
        // <= length, and handler only after its own bound. The end is exclusive, so it may equal
        // the code length, where starts has no flag to read.
        const bool ok = start < end && end <= facts.length && facts.starts[start] != 0 &&
                        (end == facts.length || facts.starts[end] != 0) && handler < facts.length &&
                        facts.starts[handler] != 0;
        if (!ok) refuse(Words("exception table") << "the range or handler of entry " << i);
        // Type 0 catches everything and names no constant, so it must not be looked up.
        if (catchType != 0 && classNameAt(catchType, "exception table").startsWith('[')) {
            refuse(Words("exception table") << "an array class caught in entry " << i);
        }
    }
}

void Checker::checkLineNumbers(Cursor& body) {
    const u32 n = body.u2();
    for (u32 i = 0; i < n; i++) {
        if (static_cast<i32>(body.u2()) >= code->length) refuse(Words("LineNumberTable") << "a pc past the code");
        body.u2();
    }
}

void Checker::checkLocalVariables(Cursor& body, bool typeTable) {
    const char* what = typeTable ? "LocalVariableTypeTable" : "LocalVariableTable";
    const u32 n = body.u2();
    for (u32 i = 0; i < n; i++) {
        const i64 start = body.u2();
        const i64 length = body.u2();
        const Text name = utf8At(body.u2(), what);
        const Text descriptor = utf8At(body.u2(), what);
        const i64 index = body.u2();
        // The range may end exactly at the end of the code, but its start must lie inside, so an
        // entry starting at the code length is refused even when it is empty.
        if (start >= code->length || start + length > code->length) refuse(Words(what) << "the range of entry " << i);
        if (!isFieldName(name.bytes, name.length)) refuse(Words(what) << "an illegal name in entry " << i);
        i32 width = 1;
        // The type table holds generic signatures in place of descriptors. They are not parsed
        // here, and the entry counts as one slot wide.
        if (!typeTable) {
            if (!isFieldDescriptor(descriptor.bytes, descriptor.length)) {
                refuse(Words(what) << "an illegal descriptor in entry " << i);
            }
            width = descriptor.equals("J") || descriptor.equals("D") ? 2 : 1;
        }
        if (index + width > code->maxLocals) refuse(Words(what) << "a slot beyond max_locals in entry " << i);
    }
}

void Checker::checkStackMapTable(Cursor& body) {
    // Older classes keep the table as bytes nobody reads.
    if (major < 50) {
        body.skip(body.remaining(), "StackMapTable");
        return;
    }
    const CodeFacts& facts = *code;
    const MethodFacts& method = *facts.method;
    // The locals as entries (a long or double is one), as frames count them.
    i64 locals = parameterCount(method.descriptor.bytes, method.descriptor.length) + (method.isStatic ? 0 : 1);
    // Each frame lies delta + 1 after the one before. Starting at -1 lets the first frame use the
    // same sum: deltas 0 and 4 give offsets 0 and 5. Frames therefore always ascend and two can
    // never share an offset.
    i64 offset = -1;
    const u32 n = body.u2();
    for (u32 i = 0; i < n; i++) {
        const u32 type = body.u1();
        u32 delta;
        if (type < 64) {
            delta = type;
        } else if (type < 128) {
            // The delta is folded into the type, so 70 means 6, and one stack entry follows.
            delta = type - 64;
            checkVerificationType(body, facts);
        } else if (type < 247) {
            refuse(Words("StackMapTable") << "reserved frame type " << type);
        } else if (type == 247) {
            delta = body.u2();
            checkVerificationType(body, facts);
        } else if (type < 251) {
            delta = body.u2();
            // Types 248 to 250 drop three to one locals: 251 - 249 = 2. The running count exists
            // to catch a chop below zero.
            locals -= 251 - type;
            if (locals < 0) refuse(Words("StackMapTable") << "a frame that chops more locals than there are");
        } else if (type == 251) {
            delta = body.u2();
        } else if (type < 255) {
            delta = body.u2();
            for (u32 k = 0; k < type - 251; k++) checkVerificationType(body, facts);
            locals += type - 251;
        } else {
            delta = body.u2();
            // A full frame replaces the count instead of changing it, so later chops and appends
            // start from its own locals.
            locals = body.u2();
            for (i64 k = 0; k < locals; k++) checkVerificationType(body, facts);
            const u32 stack = body.u2();
            for (u32 k = 0; k < stack; k++) checkVerificationType(body, facts);
        }
        offset += static_cast<i64>(delta) + 1;
        if (offset >= facts.length || facts.starts[offset] == 0) {
            refuse(Words("StackMapTable") << "a frame at " << offset << ", which is no instruction");
        }
    }
}

void Checker::checkVerificationType(Cursor& body, const CodeFacts& facts) {
    const u32 tag = body.u1();
    if (tag > 8) refuse(Words("StackMapTable") << "verification type " << tag);
    if (tag == 7) {
        requireTag(body.u2(), CONSTANT_Class, "StackMapTable");
    } else if (tag == 8) {
        const u32 at = body.u2();
        // The offset must be that of the new instruction which made the object. The flag is tested
        // as well as the byte, because an operand byte can have the same value as the opcode.
        if (at >= static_cast<u32>(facts.length) || facts.starts[at] == 0 || bytes[facts.start + at] != NEW) {
            refuse(Words("StackMapTable") << "an uninitialized type whose offset is no new instruction");
        }
    }
}

}  // namespace classformat
