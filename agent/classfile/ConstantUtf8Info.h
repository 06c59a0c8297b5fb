#pragma once

#include <cstring>

#include "classfile/ConstantPoolInfo.h"

// CONSTANT_Utf8: the text (modified UTF-8 bytes) and the byte length read
// from the file.
class ConstantUtf8Info : public ConstantPoolInfo {
public:
    explicit ConstantUtf8Info(DataInput& in);
    explicit ConstantUtf8Info(const ZString& text);
    ~ConstantUtf8Info() override;
    void write(DataOutput& out) const override;

    const ZString& getValue() const { return value; }
    i32 getByteLength() const { return byteLength; }
    // Replaces the text; the byte length follows it.
    void setValue(const ZString& text);
    bool equals(const ZString& text) const { return equals(text.text, text.length); }
    bool equals(const char* text, i32 length) const {
        return value.length == length && std::memcmp(value.text, text, static_cast<size_t>(length)) == 0;
    }

    // Counts the text replacements made in this process; a cache keyed by
    // entry texts is valid only while this count has not moved.
    static u32 replacementCount();

private:
    ConstantUtf8Info(DataInput& in, i32 byteLength);

    ZString value;
    i32 byteLength;
};
