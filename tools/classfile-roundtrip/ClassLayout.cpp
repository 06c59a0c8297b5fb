#include "ClassLayout.h"

#include <cstring>

namespace {

class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : bytes(bytes), size(size) {}

    bool ok() const { return good; }
    size_t position() const { return pos; }

    uint32_t u1() { return need(1) ? bytes[pos++] : 0; }
    uint32_t u2() {
        if (!need(2)) return 0;
        uint32_t v = (uint32_t(bytes[pos]) << 8) | bytes[pos + 1];
        pos += 2;
        return v;
    }
    uint32_t u4() {
        if (!need(4)) return 0;
        uint32_t v = (uint32_t(bytes[pos]) << 24) | (uint32_t(bytes[pos + 1]) << 16) | (uint32_t(bytes[pos + 2]) << 8) |
                     bytes[pos + 3];
        pos += 4;
        return v;
    }
    std::string_view take(size_t n) {
        if (!need(n)) return {};
        std::string_view v(reinterpret_cast<const char*>(bytes + pos), n);
        pos += n;
        return v;
    }

private:
    bool need(size_t n) {
        if (!good || size - pos < n) {
            good = false;
            return false;
        }
        return true;
    }

    const uint8_t* bytes;
    size_t size;
    size_t pos = 0;
    bool good = true;
};

}  // namespace

bool ClassLayout::parse(const uint8_t* bytes, size_t size) {
    Reader r(bytes, size);
    r.u4();
    r.u2();
    r.u2();
    poolCount = static_cast<int>(r.u2());
    std::vector<std::string_view> utf8(static_cast<size_t>(poolCount) + 1);
    for (int i = 1; i < poolCount && r.ok(); i++) {
        uint32_t tag = r.u1();
        switch (tag) {
        case 1: utf8[static_cast<size_t>(i)] = r.take(r.u2()); break;
        case 3: case 4: r.u4(); break;
        case 5: case 6: r.u4(); r.u4(); i++; break;
        case 7: case 8: case 16: case 19: case 20: r.u2(); break;
        case 9: case 10: case 11: case 12: case 17: case 18: r.u4(); break;
        case 15: r.u1(); r.u2(); break;
        default: return false;
        }
    }
    poolEnd = r.position();
    auto nameOf = [&](uint32_t index) -> std::string_view {
        return index < utf8.size() ? utf8[index] : std::string_view();
    };
    auto skipAttributes = [&]() {
        uint32_t count = r.u2();
        for (uint32_t i = 0; i < count && r.ok(); i++) {
            r.u2();
            r.take(r.u4());
        }
    };
    r.u2();
    r.u2();
    r.u2();
    r.take(2 * size_t(r.u2()));
    uint32_t fields = r.u2();
    for (uint32_t i = 0; i < fields && r.ok(); i++) {
        r.take(6);
        skipAttributes();
    }
    uint32_t methods = r.u2();
    for (uint32_t i = 0; i < methods && r.ok(); i++) {
        r.take(6);
        uint32_t count = r.u2();
        for (uint32_t a = 0; a < count && r.ok(); a++) {
            std::string_view name = nameOf(r.u2());
            std::string_view body = r.take(r.u4());
            if (name != "Code" || !r.ok()) continue;
            Reader code(reinterpret_cast<const uint8_t*>(body.data()), body.size());
            code.u2();
            code.u2();
            code.take(code.u4());
            code.take(8 * size_t(code.u2()));
            uint32_t nested = code.u2();
            for (uint32_t n = 0; n < nested && code.ok(); n++) {
                std::string_view nestedName = nameOf(code.u2());
                std::string_view nestedBody = code.take(code.u4());
                if (nestedName == "StackMapTable" && code.ok()) stackMapTables.push_back({static_cast<int>(i), nestedBody});
            }
            if (!code.ok()) return false;
        }
    }
    skipAttributes();
    return r.ok();
}

bool differsOnlyByAppendedPoolEntries(const uint8_t* in, size_t inSize, const ClassLayout& inLayout,
                                      const uint8_t* out, size_t outSize, const ClassLayout& outLayout) {
    const size_t header = 8;  // magic and versions
    const size_t firstEntry = 10;
    if (outLayout.poolCount < inLayout.poolCount || inLayout.poolEnd > outLayout.poolEnd ||
        inSize - inLayout.poolEnd != outSize - outLayout.poolEnd) {
        return false;
    }
    return std::memcmp(in, out, header) == 0 &&
           std::memcmp(in + firstEntry, out + firstEntry, inLayout.poolEnd - firstEntry) == 0 &&
           std::memcmp(in + inLayout.poolEnd, out + outLayout.poolEnd, inSize - inLayout.poolEnd) == 0;
}
