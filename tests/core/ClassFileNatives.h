/*
 * Walks a class file once, front to back, through one shared position that the reading lambdas
 * advance. The strings of the constant pool are kept by index, because the methods further on
 * refer to them only by number; other parts are skipped by their size. Truncated input, a wrong
 * magic number or an unknown tag ends in a std::runtime_error.
 */
#pragma once

// Test helper: the native methods (name and descriptor) that a class file
// declares, read straight from the bytes with a minimal constant-pool walk.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zortest {

inline std::vector<std::pair<std::string, std::string>> nativeMethodsOf(const unsigned char* bytes, size_t size) {
    size_t pos = 0;
    auto need = [&](size_t n) {
        // Some skips move pos without a check; the read that follows them lands here and throws.
        if (pos + n > size) throw std::runtime_error("class file truncated");
    };
    auto u1 = [&]() -> uint32_t { need(1); return bytes[pos++]; };
    // The high byte has its own statement because the operands of | have no fixed order: 0x01,
    // 0x02 gives 0x0102.
    auto u2 = [&]() -> uint32_t { uint32_t hi = u1(); return (hi << 8) | u1(); };
    auto u4 = [&]() -> uint32_t { uint32_t hi = u2(); return (hi << 16) | u2(); };
    if (u4() != 0xCAFEBABE) throw std::runtime_error("not a class file");
    u2();
    u2();
    uint32_t count = u2();
    std::vector<std::string> utf8(count);
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t tag = u1();
        switch (tag) {
            case 1: {
                uint32_t n = u2();
                need(n);
                utf8[i].assign(reinterpret_cast<const char*>(bytes + pos), n);
                pos += n;
                break;
            }
            case 3: case 4: pos += 4; break;
            // A long or double takes two pool indexes; the second stays an empty string.
            case 5: case 6: pos += 8; ++i; break;
            case 7: case 8: case 16: case 19: case 20: pos += 2; break;
            case 9: case 10: case 11: case 12: case 17: case 18: pos += 4; break;
            case 15: pos += 3; break;
            default: throw std::runtime_error("unknown constant tag");
        }
    }
    u2();
    u2();
    u2();
    uint32_t interfaces = u2();
    pos += 2 * interfaces;
    auto skipAttributes = [&]() {
        uint32_t n = u2();
        for (uint32_t a = 0; a < n; ++a) {
            u2();
            uint32_t len = u4();
            need(len);
            pos += len;
        }
    };
    uint32_t fields = u2();
    for (uint32_t f = 0; f < fields; ++f) {
        pos += 6;
        skipAttributes();
    }
    std::vector<std::pair<std::string, std::string>> natives;
    uint32_t methods = u2();
    for (uint32_t m = 0; m < methods; ++m) {
        uint32_t access = u2();
        uint32_t name = u2();
        uint32_t descriptor = u2();
        skipAttributes();
        // 0x0100 is ACC_NATIVE; at() throws for an index past the pool.
        if (access & 0x0100) natives.emplace_back(utf8.at(name), utf8.at(descriptor));
    }
    return natives;
}

}  // namespace zortest
