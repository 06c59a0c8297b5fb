#pragma once

// The machinery of checkClassFormat (ClassFormatCheck.h), shared by its two
// source files: the class structure and the constant pool in
// ClassFormatCheck.cpp, the Code attribute in ClassFormatCode.cpp.

#include <algorithm>
#include <string_view>
#include <vector>

#include "foundation/Types.h"
#include "foundation/ZString.h"

namespace classformat {

constexpr u32 ACC_PUBLIC = 0x0001;
constexpr u32 ACC_PRIVATE = 0x0002;
constexpr u32 ACC_PROTECTED = 0x0004;
constexpr u32 ACC_STATIC = 0x0008;
constexpr u32 ACC_FINAL = 0x0010;
constexpr u32 ACC_SUPER_OR_SYNCHRONIZED = 0x0020;
constexpr u32 ACC_VOLATILE_OR_BRIDGE = 0x0040;
constexpr u32 ACC_TRANSIENT = 0x0080;
constexpr u32 ACC_NATIVE = 0x0100;
constexpr u32 ACC_INTERFACE = 0x0200;
constexpr u32 ACC_ABSTRACT = 0x0400;
constexpr u32 ACC_STRICT = 0x0800;
constexpr u32 ACC_ANNOTATION = 0x2000;
constexpr u32 ACC_ENUM = 0x4000;
constexpr u32 ACC_MODULE = 0x8000;

// The modifier rules of a class (and of an inner class entry).
bool legalClassModifiers(u32 flags, i32 major);

// Sorts the items and tells whether two are equal.
template <class T>
bool hasDuplicates(std::vector<T>& items) {
    std::sort(items.begin(), items.end());
    return std::adjacent_find(items.begin(), items.end()) != items.end();
}

// Thrown by Checker::refuse, caught by checkClassFormat only.
struct Refusal {};

// A reason in words: "<what>: " and what follows.
class Words {
public:
    explicit Words(const char* what);
    Words& operator<<(const char* words);
    Words& operator<<(i64 number);
    Words& operator<<(u32 number) { return *this << static_cast<i64>(number); }
    Words& operator<<(i32 number) { return *this << static_cast<i64>(number); }
    operator const ZString&() const { return text; }

private:
    ZString text;
};

// A text of the pool: its bytes inside the class file.
struct Text {
    const u8* bytes = nullptr;
    i32 length = 0;

    bool equals(const char* literal) const;
    bool startsWith(u8 c) const { return length > 0 && bytes[0] == c; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)}; }
};

struct NameAndType {
    Text name;
    Text descriptor;
};

class Checker;

// Reads big-endian values from [pos, limit) of the class file; reading past
// the limit refuses the class.
class Cursor {
public:
    Cursor(Checker& checker, i32 pos, i32 limit) : checker(checker), pos(pos), limit(limit) {}

    u32 u1();
    u32 u2();
    u32 u4();
    void skip(i64 n, const char* what);
    // The next n bytes as a cursor of their own; this one moves past them.
    Cursor take(i64 n, const char* what);
    i32 remaining() const { return limit - pos; }
    // Refuses unless every byte up to the limit was read.
    void expectEnd(const char* what) const;

    Checker& checker;
    i32 pos;
    i32 limit;
};

// Where an attribute stands.
enum class Level { Class, Field, Method, Code, RecordComponent };

// What the Code attribute needs to know of its method.
struct MethodFacts {
    Text name;
    Text descriptor;
    bool isStatic = false;
    i32 argumentSlots = 0;
};

// The code of the Code attribute being checked, for the attributes inside it.
struct CodeFacts {
    const MethodFacts* method = nullptr;
    i32 start = 0;  // offset of the first instruction in the class file
    i32 length = 0;
    i32 maxLocals = 0;
    // 1 at the offset of every instruction.
    std::vector<u8> starts;
};

class Checker {
public:
    Checker(const u8* bytes, i32 size) : bytes(bytes), size(size) {}

    // Throws Refusal with `reason` set when the bytes fail.
    void checkClass();

    [[noreturn]] void refuse(const ZString& text);

    ZString reason;
    const u8* bytes;
    i32 size;

    // --- the constant pool ---------------------------------------------------
    i32 major = 0;
    u32 poolCount = 0;
    // Tag and body position of each entry; tag 0 for index 0 and the second
    // slot of a long or double.
    std::vector<u8> tags;
    std::vector<i32> bodies;

    u8 tagAt(u32 index) const { return index < poolCount ? tags[index] : 0; }
    u32 u2At(i32 offset) const { return u32(bytes[offset]) << 8 | bytes[offset + 1]; }
    // The entry at index must exist with that tag, else "<what>: ..." refuses.
    void requireTag(u32 index, u8 tag, const char* what);
    Text utf8At(u32 index, const char* what);
    Text classNameAt(u32 index, const char* what);
    NameAndType nameAndTypeAt(u32 index, const char* what);
    // A Fieldref, Methodref or InterfaceMethodref: its name and type.
    NameAndType memberAt(u32 index, const char* what);

private:
    void readPool(Cursor& in);
    void checkPoolReferences();
    void checkPoolEntry(u32 index);
    void checkMethodHandle(u32 index);
    void checkHeader(Cursor& in);
    void checkFields(Cursor& in);
    void checkMethods(Cursor& in);
    bool checkAttributesOfMethod(Cursor& in, const MethodFacts& method);
    void checkAttributes(Cursor& in, Level level, const MethodFacts* method);
    void checkAttribute(i32 kind, const char* name, Cursor& body, const MethodFacts* method);
    void checkConstantValue(Cursor& body);
    void checkClassList(Cursor& body, const char* what);
    void checkInnerClasses(Cursor& body);
    void checkBootstrapMethods(Cursor& body);
    void checkRecord(Cursor& body);
    void checkAnnotations(Cursor& in, i32 depth);
    void checkAnnotation(Cursor& in, i32 depth);
    void checkElementValue(Cursor& in, i32 depth);

    // ClassFormatCode.cpp
    void checkCode(Cursor& body, const MethodFacts& method);
    void checkInstructions(CodeFacts& facts);
    i32 checkInstruction(const CodeFacts& facts, i32 pc, std::vector<i32>& targets);
    i32 checkSwitch(const CodeFacts& facts, i32 pc, std::vector<i32>& targets);
    i32 checkWide(const CodeFacts& facts, i32 pc);
    void checkLocal(const CodeFacts& facts, i32 pc, u32 index, i32 width);
    void checkLoadableConstant(i32 pc, u32 index);
    void checkInvoke(i32 pc, u32 opcode, const u8* operands);
    void checkExceptionTable(Cursor& body, const CodeFacts& facts);
    void checkLineNumbers(Cursor& body);
    void checkLocalVariables(Cursor& body, bool typeTable);
    void checkStackMapTable(Cursor& body);
    void checkVerificationType(Cursor& body, const CodeFacts& facts);

    i32 accessFlags = 0;
    bool isInterface = false;
    // The field being checked (for its ConstantValue).
    Text fieldDescriptor;
    // InvokeDynamic entries: the highest bootstrap-method index they use.
    i32 highestBootstrapIndex = -1;
    i32 bootstrapMethodCount = -1;
    bool hasNestHost = false;
    bool hasNestMembers = false;
    bool codeSeen = false;
    // Set while the attributes of a Code attribute are checked.
    const CodeFacts* code = nullptr;
};

}  // namespace classformat
