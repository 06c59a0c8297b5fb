#pragma once

#include <cstring>

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Utf8: the text (modified UTF-8 bytes) and the byte length read
// from the file.
class ConstantUtf8Info : public ConstantPoolInfo {
public:
    explicit ConstantUtf8Info(DataInput& in);
    // Keeps the bytes in the arena; the text is made into a string only when
    // someone asks for it.
    ConstantUtf8Info(DataInput& in, ClassFileArena* arena);
    explicit ConstantUtf8Info(const ZString& text);
    ~ConstantUtf8Info() override;
    void write(DataOutput& out) const override;

    const ZString& getValue() const {
        if (!materialized) {
            materialize();
        }
        return value;
    }
    i32 getByteLength() const { return byteLength; }
    // Replaces the text; the byte length follows it.
    void setValue(const ZString& text);
    bool equals(const ZString& text) const { return equals(text.text, text.length); }
    bool equals(const char* text, i32 length) const {
        return textLength == length && std::memcmp(bytes, text, static_cast<size_t>(length)) == 0;
    }
    // The text (up to a NUL byte, if any) without making a string of it.
    const char* getText() const { return bytes; }
    i32 getTextLength() const { return textLength; }

    // Counts the text replacements made in this process; a cache keyed by
    // entry texts is valid only while this count has not moved.
    static u32 replacementCount();

private:
    ConstantUtf8Info(DataInput& in, i32 byteLength);
    void materialize() const;

    // The text, once made; until then bytes point into the arena.
    mutable ZString value;
    // NUL-terminated text of textLength bytes (value's own once made).
    mutable const char* bytes;
    i32 textLength;
    i32 byteLength;
    mutable bool materialized;
};
