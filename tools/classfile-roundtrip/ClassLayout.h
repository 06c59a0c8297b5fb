#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// A light structural walk over class-file bytes, independent of the model:
// where the constant pool ends and where the StackMapTable bodies lie.
struct ClassLayout {
    int poolCount = 0;
    size_t poolEnd = 0;  // offset of the access flags
    struct StackMap {
        int method;  // position among the methods
        std::string_view body;
    };
    std::vector<StackMap> stackMapTables;

    // False when the bytes are not a well-formed class file.
    bool parse(const uint8_t* bytes, size_t size);
};

// True when `out` equals `in` except for constant-pool entries appended
// after the last entry of `in`.
bool differsOnlyByAppendedPoolEntries(const uint8_t* in, size_t inSize, const ClassLayout& inLayout,
                                      const uint8_t* out, size_t outSize, const ClassLayout& outLayout);
