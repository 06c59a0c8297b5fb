// classfile-edit walk DIR
//   Walks the instructions of every method of every class below DIR with the
//   instruction-length table (switches and wide decoded here) and checks
//   that each walk ends exactly at the code length.
//
// classfile-edit edit [--no-frames] IN_DIR OUT_DIR
//   Applies two edits to every method with code of every class below IN_DIR
//   and writes the classes below OUT_DIR:
//   - a prologue at offset 0 that stores 0 into a new int local, loads it and
//     branches forward over nothing (padded to a multiple of 4 bytes where
//     the code holds a switch), with a frame at the branch target;
//   - a catch-all handler over the whole body that rethrows.
//   With --no-frames the prologue gets no frame: the negative control, whose
//   classes must fail verification. java/lang/Object and module-info are not
//   written. OUT_DIR/classes.txt lists the dotted names of the classes
//   written; with --no-frames, OUT_DIR/expected-failures.txt those that have
//   a method whose branch target is left without a frame.
//
// Fatal errors of the model are counted per class and make the exit code 1.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "classfile/ByteCodeGenerator.h"
#include "classfile/ByteConversions.h"
#include "classfile/ClassFile.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/CodeAttribute.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/InstructionLengths.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/StackMapFrame.h"
#include "classfile/SwitchDetector.h"
#include "classfile/VerificationType.h"
#include "foundation/Fatal.h"

namespace fs = std::filesystem;

namespace {

constexpr int OP_ICONST_0 = 3;
constexpr int OP_NOP = 0;
constexpr int OP_IFEQ = 153;
constexpr int OP_ATHROW = 191;
constexpr int OP_TABLESWITCH = 170;
constexpr int OP_LOOKUPSWITCH = 171;
constexpr int OP_WIDE = 196;
constexpr int OP_IINC = 132;
constexpr int OP_NEW = 187;
constexpr int OP_INVOKESPECIAL = 183;
constexpr int MAX_CODE = 65535;

std::vector<fs::path> classFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file() && e.path().extension() == ".class") {
            files.push_back(e.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

ZVector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ZVector<unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

i32 u4At(const u8* code, i32 at) {
    return static_cast<i32>((u32(code[at]) << 24) | (u32(code[at + 1]) << 16) | (u32(code[at + 2]) << 8) | u32(code[at + 3]));
}

// The offset after the walk; stops early (returning the offset) on an
// instruction that cannot be decoded, or when visit(pc) returns false.
template <typename Visit>
i32 walk(const u8* code, i32 length, Visit visit) {
    i32 pc = 0;
    while (pc < length) {
        if (!visit(pc)) return pc;
        i32 op = code[pc];
        if (op == OP_TABLESWITCH || op == OP_LOOKUPSWITCH) {
            i32 at = (pc + 4) & ~3;
            if (at + 12 > length) return pc;
            if (op == OP_TABLESWITCH) {
                i32 low = u4At(code, at + 4);
                i32 high = u4At(code, at + 8);
                pc = at + 12 + 4 * (high - low + 1);
            } else {
                i32 pairs = u4At(code, at + 4);
                pc = at + 8 + 8 * pairs;
            }
        } else if (op == OP_WIDE) {
            if (pc + 1 >= length) return pc;
            pc += code[pc + 1] == OP_IINC ? 6 : 4;
        } else {
            i32 n = instructionLengths[op];
            if (n < 1) return pc;
            pc += n;
        }
    }
    return pc;
}

int runWalk(const fs::path& dir) {
    int classes = 0, methods = 0, mismatches = 0, failed = 0;
    for (const fs::path& path : classFiles(dir)) {
        if (path.filename() == "module-info.class") continue;
        ZVector<unsigned char> bytes = readFile(path);
        try {
            DataInput in(&bytes);
            ClassFile cf(in);
            if (cf.isInvalid()) {
                std::printf("invalid class: %s\n", path.c_str());
                failed++;
                continue;
            }
            classes++;
            for (i32 i = 0; i < cf.getMethods().size; i++) {
                MethodInfo* m = cf.getMethods()[i];
                CodeAttribute* c = m->getCodeAttribute();
                if (c == nullptr) continue;
                methods++;
                i32 end = walk(c->getCode(), c->getCodeLength(), [](i32) { return true; });
                if (end != c->getCodeLength()) {
                    mismatches++;
                    std::printf("walk of %s.%s%s ends at %d, code length %d\n", cf.getClassName().text,
                                m->getName().text, m->getDescriptor().text, end, c->getCodeLength());
                }
            }
        } catch (const ZORRuntimeException&) {
            std::printf("fatal error in %s\n", path.c_str());
            failed++;
        }
    }
    std::printf("walked %d methods of %d classes: %d mismatches, %d failures\n", methods, classes, mismatches, failed);
    return mismatches == 0 && failed == 0 && methods > 0 ? 0 : 1;
}

// The offset of the invokespecial that initialises `this` in a constructor:
// the first <init> call not paired with an earlier `new`; -1 when none.
i32 findConstructorCall(const ConstantPool& pool, const u8* code, i32 length) {
    i32 pendingNews = 0;
    i32 found = -1;
    walk(code, length, [&](i32 pc) {
        if (code[pc] == OP_NEW) {
            pendingNews++;
        } else if (code[pc] == OP_INVOKESPECIAL) {
            i32 index = bytesToU2(code, pc + 1, length);
            const ConstantMethodRefInfo* ref =
                static_cast<const ConstantMethodRefInfo*>(ConstantPoolInfo::entryAt(pool, index, CONSTANT_Methodref));
            if (ref->getName(pool).equals("<init>")) {
                if (pendingNews == 0) {
                    found = pc;
                    return false;
                }
                pendingNews--;
            }
        }
        return true;
    });
    return found;
}

// Marks the local slots that the code stores into (a Long or Double store
// both of its slots).
std::vector<bool> storedSlots(const u8* code, i32 length, i32 maxLocals) {
    std::vector<bool> stored(static_cast<size_t>(maxLocals) + 2, false);
    auto mark = [&](i32 slot, i32 width) {
        for (i32 k = slot; k < slot + width && k < static_cast<i32>(stored.size()); k++) stored[k] = true;
    };
    auto widthOf = [](i32 storeOpcode) { return storeOpcode == 55 || storeOpcode == 57 ? 2 : 1; };
    walk(code, length, [&](i32 pc) {
        i32 op = code[pc];
        bool operand = pc + 1 < length;
        if (op >= 54 && op <= 58 && operand) {
            mark(code[pc + 1], widthOf(op));
        } else if (op >= 59 && op <= 78) {
            mark((op - 59) % 4, widthOf(54 + (op - 59) / 4));
        } else if (op == OP_WIDE && operand) {
            i32 modified = code[pc + 1];
            if ((modified >= 54 && modified <= 58) || modified == OP_IINC) {
                mark(bytesToU2(code, pc + 2, length), modified == OP_IINC ? 1 : widthOf(modified));
            }
        } else if (op == OP_IINC && operand) {
            mark(code[pc + 1], 1);
        }
        return true;
    });
    return stored;
}

void shiftLocalVariables(ZVector<LocalVariable*>& entries, i32 delta) {
    for (i32 i = 0; i < entries.size; i++) {
        entries[i]->setStartPc(entries[i]->getStartPc() + delta);
    }
}

// The prologue and the handler for one method. Returns true when the
// prologue's branch target is left without a frame (negative control).
bool editMethod(ClassFile& cf, MethodInfo* m, CodeAttribute* c, bool withFrames, i32 throwableClass) {
    i32 oldLength = c->getCodeLength();
    bool hasSwitch = containsSwitch(c->getCode(), oldLength);

    // A constructor's handler covers the code after the call that
    // initialises `this`: the verifier lets no handler span both states.
    i32 handlerStart = 0;
    if (m->getName().equals("<init>")) {
        i32 call = findConstructorCall(cf.getConstantPool(), c->getCode(), oldLength);
        handlerStart = call < 0 ? -1 : call + 3;
    }

    // The kept slots: this and the parameters whose slots the code never
    // stores into (this is initialised in a constructor handler's range).
    ZVector<StackMapFrame*>& frames = c->getFrames();
    if (c->areFramesInUse()) {
        std::vector<bool> stored = storedSlots(c->getCode(), oldLength, c->getMaxLocals());
        const ZVector<VerificationType>& initial = frames[0]->locals;
        i32 slot = 0;
        for (i32 i = 0; i < initial.size; i++) {
            i32 width = initial[i].isWide() ? 2 : 1;
            bool clobbered = false;
            for (i32 k = slot; k < slot + width; k++) clobbered |= stored[k];
            if (!clobbered) c->keptLocalSlots.add(i);
            slot += width;
        }
    }

    i32 slot = c->addLocal(VerificationType(ITEM_Integer, -1), true);
    ByteCodeGenerator g;
    g.code.add(OP_ICONST_0);
    g.istore(slot);
    g.iload(slot);
    g.branch(OP_IFEQ);
    if (hasSwitch) {
        while (g.getSize() % 4 != 0) g.code.add(OP_NOP);
    }
    g.resolveBranch();
    i32 n = g.getSize();
    if (oldLength + n + 1 > MAX_CODE) {
        c->dropPendingLocals();
        return false;
    }

    bool frameAtZero = false;
    for (i32 i = 1; i < frames.size; i++) frameAtZero |= frames[i]->offset == 0;

    ZVector<unsigned char> body(n + oldLength + 1);
    for (i32 i = 0; i < n; i++) body.add(g.code[i]);
    for (i32 i = 0; i < oldLength; i++) body.add(c->getCode()[i]);
    c->setCode(body.data, body.size);
    c->shiftOffsets(n, 0);
    if (LocalVariableTableAttribute* t = c->getLocalVariableTable()) shiftLocalVariables(t->getEntries(), n);
    if (LocalVariableTypeTableAttribute* t = c->getLocalVariableTypeTable()) shiftLocalVariables(t->getEntries(), n);
    if (withFrames) {
        c->insertFrames(g.getBranchTargets(), 0, VerificationType(), -1, false, nullptr);
    }
    c->applyPendingLocals(0);
    c->ensureMaxStack(1);

    // The catch-all handler: athrow appended after the body.
    i32 end = c->getCodeLength();
    if (handlerStart >= 0) {
        handlerStart = handlerStart == 0 ? 0 : handlerStart + n;
    }
    if (handlerStart >= 0 && handlerStart < end) {
        body.add(OP_ATHROW);
        c->setCode(body.data, body.size);
        c->addExceptionHandler(handlerStart, end, end, VerificationType(ITEM_Object, throwableClass));
        c->ensureMaxStack(1);
    }
    return !withFrames && c->areFramesInUse() && !frameAtZero;
}

std::string dotted(const ZString& internalName) {
    std::string s(internalName.text);
    std::replace(s.begin(), s.end(), '/', '.');
    return s;
}

int runEdit(const fs::path& inDir, const fs::path& outDir, bool withFrames) {
    fs::create_directories(outDir);
    std::ofstream list(outDir / "classes.txt");
    std::ofstream expected(outDir / "expected-failures.txt");
    int classes = 0, methods = 0, failed = 0, invalid = 0, unframed = 0;
    for (const fs::path& path : classFiles(inDir)) {
        if (path.filename() == "module-info.class") continue;
        fs::path relative = fs::relative(path, inDir);
        if (relative == fs::path("java/lang/Object.class")) continue;
        ZVector<unsigned char> bytes = readFile(path);
        try {
            DataInput in(&bytes);
            ClassFile cf(in);
            if (cf.isInvalid()) {
                invalid++;
                continue;
            }
            i32 throwable = cf.getOrAddClass(cf.getOrAddUtf8(ZString("java/lang/Throwable")));
            bool leftUnframed = false;
            for (i32 i = 0; i < cf.getMethods().size; i++) {
                MethodInfo* m = cf.getMethods()[i];
                CodeAttribute* c = m->getCodeAttribute();
                if (c == nullptr) continue;
                leftUnframed |= editMethod(cf, m, c, withFrames, throwable);
                methods++;
            }
            ZVector<unsigned char> out(bytes.size + 4096);
            DataOutput writer(&out);
            cf.write(writer);
            fs::path target = outDir / relative;
            fs::create_directories(target.parent_path());
            std::ofstream file(target, std::ios::binary);
            file.write(reinterpret_cast<const char*>(out.data), out.size);
            list << dotted(cf.getClassName()) << '\n';
            if (leftUnframed) {
                expected << dotted(cf.getClassName()) << '\n';
                unframed++;
            }
            classes++;
        } catch (const ZORRuntimeException&) {
            std::printf("fatal error while editing %s\n", path.c_str());
            failed++;
        }
    }
    std::printf("edited %d methods of %d classes (%d left without a frame at the branch target): %d failures, %d invalid\n",
                methods, classes, unframed, failed, invalid);
    return failed == 0 && invalid == 0 && classes > 0 ? 0 : 1;
}

int usage() {
    std::fprintf(stderr, "usage: classfile-edit walk DIR | classfile-edit edit [--no-frames] IN_DIR OUT_DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "walk") {
        return runWalk(args[1]);
    }
    if (!args.empty() && args[0] == "edit") {
        bool withFrames = true;
        size_t i = 1;
        if (i < args.size() && args[i] == "--no-frames") {
            withFrames = false;
            i++;
        }
        if (args.size() - i == 2) {
            return runEdit(args[i], args[i + 1], withFrames);
        }
    }
    return usage();
}
