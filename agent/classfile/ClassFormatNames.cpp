/*
 * Tests whether the raw bytes of a class file's texts are well-formed encodings, names and
 * descriptors. Two scanners carry most of the work: isUnqualifiedName for the names, and
 * skipFieldType, which consumes one type and answers where it ends. The descriptor tests are built
 * on that end position, a whole method descriptor being a chain of such steps in walkParameters.
 * The functions share no state and report a bad text through false or -1.
 */
#include "classfile/ClassFormatNames.h"

#include <cstring>

namespace classformat {

namespace {

constexpr i32 kMaxArrayDimensions = 255;

bool isContinuation(u8 b) { return (b & 0xC0) == 0x80; }

// An unqualified name: not empty, none of ". ; [", '/' only where a class
// name allows it, '<' and '>' not in method names.
enum class NameKind { Class, Field, Method };

bool isUnqualifiedName(const u8* text, i32 length, NameKind kind) {
    if (length <= 0) return false;
    for (i32 i = 0; i < length; i++) {
        switch (text[i]) {
            case '.':
            case ';':
            case '[':
                return false;
            case '/':
                // A slash needs a non-empty part on both sides, so /a, a/ and a//b all fail. The
                // length test stands before the look at the next byte and keeps that read in
                // range.
                if (kind != NameKind::Class || i == 0 || i + 1 >= length || text[i + 1] == '/') return false;
                break;
            case '<':
            case '>':
                if (kind == NameKind::Method) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

bool isModifiedUtf8(const u8* text, i32 length, i32 majorVersion) {
    const bool shortestOnly = majorVersion >= 48;
    for (i32 i = 0; i < length;) {
        const u8 b = text[i];
        // The zero character is written as the two bytes C0 80, so a plain zero byte is an error
        // in every version.
        if (b == 0) return false;
        if (b < 0x80) {
            i++;
            continue;
        }
        if ((b & 0xE0) == 0xC0) {
            if (i + 1 >= length || !isContinuation(text[i + 1])) return false;
            const u32 c = (u32(b & 0x1F) << 6) | u32(text[i + 1] & 0x3F);
            // C1 81 decodes to 0x41, which fits in one byte, so it is refused from version 48 on.
            // Zero is the one value allowed in this longer form.
            if (shortestOnly && c != 0 && c < 0x80) return false;
            i += 2;
            continue;
        }
        if ((b & 0xF0) == 0xE0) {
            if (i + 2 >= length || !isContinuation(text[i + 1]) || !isContinuation(text[i + 2])) return false;
            const u32 c = (u32(b & 0x0F) << 12) | (u32(text[i + 1] & 0x3F) << 6) | u32(text[i + 2] & 0x3F);
            if (shortestOnly && c < 0x800) return false;
            i += 3;
            continue;
        }
        // A continuation byte without its lead, or a four-byte form.
        return false;
    }
    return true;
}

bool isClassName(const u8* text, i32 length) { return isUnqualifiedName(text, length, NameKind::Class); }

bool isClassOrArrayName(const u8* text, i32 length) {
    // An array's Class constant holds a descriptor such as [I, which isClassName would refuse for
    // its bracket, so this case has to come first.
    if (length > 0 && text[0] == '[') return isFieldDescriptor(text, length);
    return isClassName(text, length);
}

bool isFieldName(const u8* text, i32 length) { return isUnqualifiedName(text, length, NameKind::Field); }

bool isMethodName(const u8* text, i32 length) {
    // The two special names are accepted before the general scan, which refuses '<' and '>' in
    // method names.
    if (equalsText(text, length, "<init>") || equalsText(text, length, "<clinit>")) return true;
    return isUnqualifiedName(text, length, NameKind::Method);
}

i32 skipFieldType(const u8* text, i32 length, i32 at, bool voidOk) {
    i32 dimensions = 0;
    while (at < length) {
        switch (text[at]) {
            case 'V':
                // Void is accepted only where the caller allows it, and never as an element type:
                // [V fails even for a return type.
                if (!voidOk || dimensions > 0) return -1;
                return at + 1;
            case 'Z':
            case 'B':
            case 'C':
            case 'S':
            case 'I':
            case 'F':
            case 'J':
            case 'D':
                return at + 1;
            case 'L': {
                const u8* start = text + at + 1;
                // The search covers only the bytes after the L, so a class type without its
                // semicolon ends in -1 rather than a read past the text.
                const void* end = std::memchr(start, ';', static_cast<size_t>(length - at - 1));
                if (end == nullptr) return -1;
                const i32 nameLength = static_cast<i32>(static_cast<const u8*>(end) - start);
                if (!isClassName(start, nameLength)) return -1;
                // The class-file model takes a method descriptor apart at its
                // parentheses: a class name in a descriptor holds none.
                if (std::memchr(start, '(', static_cast<size_t>(nameLength)) != nullptr ||
                    std::memchr(start, ')', static_cast<size_t>(nameLength)) != nullptr) {
                    return -1;
                }
                // Steps over the L, the name and the semicolon: La/B; at 0 has a name of 3 bytes
                // and ends at 5.
                return at + 1 + nameLength + 1;
            }
            case '[':
                if (++dimensions > kMaxArrayDimensions) return -1;
                at++;
                break;
            default:
                return -1;
        }
    }
    // Reached when the text runs out before a type is complete, as after a lone bracket.
    return -1;
}

// Comparing the end with the length refuses trailing bytes, as in II, and also the -1 of a failed
// scan.
bool isFieldDescriptor(const u8* text, i32 length) { return skipFieldType(text, length, 0, false) == length; }

i32 arrayDimensions(const u8* text, i32 length) {
    i32 n = 0;
    while (n < length && text[n] == '[') n++;
    return n;
}

namespace {

// Walks the parameters of a method descriptor: false when the text is none.
bool walkParameters(const u8* text, i32 length, i32* slots, i32* count) {
    *slots = 0;
    *count = 0;
    // The shortest method descriptor is ()V, three bytes.
    if (length < 3 || text[0] != '(') return false;
    i32 at = 1;
    while (at < length && text[at] != ')') {
        // A long or double takes two slots only when the type is that single letter. In (J[JD)V
        // the array ends two bytes on and counts as one, which makes 2 + 1 + 2 = 5 slots for 3
        // parameters.
        const i32 next = skipFieldType(text, length, at, false);
        if (next < 0) return false;
        *slots += next == at + 1 && (text[at] == 'J' || text[at] == 'D') ? 2 : 1;
        *count += 1;
        at = next;
    }
    if (at >= length) return false;
    // The return type must end exactly where the text does.
    return skipFieldType(text, length, at + 1, true) == length;
}

}  // namespace

i32 parameterSlots(const u8* text, i32 length) {
    i32 slots;
    i32 count;
    return walkParameters(text, length, &slots, &count) ? slots : -1;
}

i32 parameterCount(const u8* text, i32 length) {
    i32 slots;
    i32 count;
    return walkParameters(text, length, &slots, &count) ? count : -1;
}

// Looks only at the last two bytes, so the text must already be known to be a method descriptor.
bool returnsVoid(const u8* text, i32 length) { return length >= 3 && text[length - 2] == ')' && text[length - 1] == 'V'; }

bool equalsText(const u8* text, i32 length, const char* literal) {
    const size_t n = std::strlen(literal);
    // The lengths are compared first, so memcmp never reads beyond either text.
    return static_cast<size_t>(length) == n && std::memcmp(text, literal, n) == 0;
}

}  // namespace classformat
