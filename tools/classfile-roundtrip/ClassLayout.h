#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A light structural walk over class-file bytes, independent of the model:
// where the constant pool ends and where the StackMapTable bodies lie.
struct ClassLayout {
    int majorVersion = 0;
    int poolCount = 0;
    // Texts of the Utf8 entries and name indices of the Class entries, by
    // pool index (empty or 0 elsewhere).
    std::vector<std::string_view> utf8;
    std::vector<bool> isUtf8;
    std::vector<uint32_t> className;
    struct Method {
        uint32_t access;
        uint32_t descriptor;  // pool index
        bool hasCode;
    };
    std::vector<Method> methods;
    size_t poolEnd = 0;  // offset of the access flags
    struct StackMap {
        int method;  // position among the methods
        std::string_view body;
    };
    std::vector<StackMap> stackMapTables;

    // False when the bytes are not a well-formed class file.
    bool parse(const uint8_t* bytes, size_t size);
};

// The constant-pool entries (as class-file bytes) that reading a class of
// version 50 or later appends: for each method with code, in order, the Utf8
// and Class entries of the reference parameter types of its initial frame
// that the pool lacks, then the text "StackMapTable" when it is absent.
std::string expectedAppendedPoolEntries(const ClassLayout& layout);

// True when `out` equals `in` except for constant-pool entries appended
// after the last entry of `in`.
bool differsOnlyByAppendedPoolEntries(const uint8_t* in, size_t inSize, const ClassLayout& inLayout,
                                      const uint8_t* out, size_t outSize, const ClassLayout& outLayout);
