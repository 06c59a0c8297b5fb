/*
 * Parses a class file just far enough to know its constant pool, its method descriptors and its
 * stack map tables, then decides whether a second class file equals the first apart from constants
 * appended to the pool. Both buffers go through parse first, since the comparison relies on the
 * pool ends and counts it records. The text kept in a layout consists of views into the parsed
 * bytes, so those bytes must outlive the layout. The expected constants are computed from the
 * input layout alone and compared byte for byte, so their order matters as much as their content.
 */
#include "ClassLayout.h"

#include <cstring>

namespace {

// Big-endian cursor whose failure is sticky: after one read past the end, every later read yields
// 0 or an empty view and the position stays put. Callers can therefore read several values and
// test ok() once.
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
        // pos never exceeds size, so the subtraction cannot wrap, whereas pos + n could for a huge
        // n.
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

// Returns false on an unknown pool tag or when a read runs past the end; the layout is then only
// partly filled.
bool ClassLayout::parse(const uint8_t* bytes, size_t size) {
    Reader r(bytes, size);
    r.u4();
    r.u2();
    majorVersion = static_cast<int>(r.u2());
    poolCount = static_cast<int>(r.u2());
    utf8.assign(static_cast<size_t>(poolCount) + 1, std::string_view());
    isUtf8.assign(static_cast<size_t>(poolCount) + 1, false);
    className.assign(static_cast<size_t>(poolCount) + 1, 0);
    for (int i = 1; i < poolCount && r.ok(); i++) {
        uint32_t tag = r.u1();
        switch (tag) {
        case 1: utf8[static_cast<size_t>(i)] = r.take(r.u2()); isUtf8[static_cast<size_t>(i)] = true; break;
        case 3: case 4: r.u4(); break;
        // Long and Double take two pool indexes, so the one after them is skipped.
        case 5: case 6: r.u4(); r.u4(); i++; break;
        case 7: className[static_cast<size_t>(i)] = r.u2(); break;
        case 8: case 16: case 19: case 20: r.u2(); break;
        case 9: case 10: case 11: case 12: case 17: case 18: r.u4(); break;
        case 15: r.u1(); r.u2(); break;
        default: return false;
        }
    }
    poolEnd = r.position();
    // An index that is out of range or not a Utf8 entry gives an empty name, which matches no
    // attribute looked for here.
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
        Method method{r.u2(), 0, false};
        r.u2();
        method.descriptor = r.u2();
        uint32_t count = r.u2();
        for (uint32_t a = 0; a < count && r.ok(); a++) {
            std::string_view name = nameOf(r.u2());
            std::string_view body = r.take(r.u4());
            if (name != "Code" || !r.ok()) continue;
            method.hasCode = true;
            // The Code body gets its own reader, so that a wrong inner length cannot run into the
            // next attribute. The outer reader doesn't see such a failure, hence the separate
            // check after the loop.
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
        this->methods.push_back(method);
    }
    skipAttributes();
    return r.ok();
}

bool differsOnlyByAppendedPoolEntries(const uint8_t* in, size_t inSize, const ClassLayout& inLayout,
                                      const uint8_t* out, size_t outSize, const ClassLayout& outLayout) {
    const size_t header = 8;  // magic and versions
    // Bytes 8 and 9 hold the pool count, which grows with appended entries and so is left out of
    // the comparison.
    const size_t firstEntry = 10;
    // Sizes are settled before any memcmp. With pool ends 200 and 220 and file sizes 1000 and
    // 1020, both tails are 800 bytes and the appended part must be 20.
    if (outLayout.poolCount < inLayout.poolCount || inLayout.poolEnd > outLayout.poolEnd ||
        inSize - inLayout.poolEnd != outSize - outLayout.poolEnd) {
        return false;
    }
    std::string appended = expectedAppendedPoolEntries(inLayout);
    if (outLayout.poolEnd - inLayout.poolEnd != appended.size() ||
        std::memcmp(out + inLayout.poolEnd, appended.data(), appended.size()) != 0) {
        return false;
    }
    return std::memcmp(in, out, header) == 0 &&
           std::memcmp(in + firstEntry, out + firstEntry, inLayout.poolEnd - firstEntry) == 0 &&
           std::memcmp(in + inLayout.poolEnd, out + outLayout.poolEnd, inSize - inLayout.poolEnd) == 0;
}

// Replays the additions method by method, reusing an entry that already exists. With a pool count
// of 20 and "a/B" absent, a parameter of that class adds Utf8 20 and Class 21 (07 00 14), 9 bytes
// in all.
std::string expectedAppendedPoolEntries(const ClassLayout& layout) {
    std::string bytes;
    if (layout.majorVersion < 50) return bytes;
    // The spare last slot of the layout's tables is dropped, so that the next push_back lands on
    // the next free pool index.
    std::vector<std::string_view> utf8(layout.utf8.begin(), layout.utf8.begin() + layout.poolCount);
    std::vector<bool> isUtf8(layout.isUtf8.begin(), layout.isUtf8.begin() + layout.poolCount);
    std::vector<uint32_t> className(layout.className.begin(), layout.className.begin() + layout.poolCount);
    auto u2 = [&](size_t v) {
        bytes.push_back(static_cast<char>(v >> 8));
        bytes.push_back(static_cast<char>(v));
    };
    auto utf8Index = [&](std::string_view text) {
        for (size_t i = 1; i < utf8.size(); i++) {
            // The flag tells an empty Utf8 entry from a slot of another kind, whose view is empty
            // too.
            if (isUtf8[i] && utf8[i] == text) return i;
        }
        bytes.push_back(1);
        u2(text.size());
        bytes.append(text);
        utf8.push_back(text);
        isUtf8.push_back(true);
        className.push_back(0);
        return utf8.size() - 1;
    };
    auto classIndex = [&](size_t nameIndex) {
        for (size_t i = 1; i < className.size(); i++) {
            if (className[i] == nameIndex) return;
        }
        bytes.push_back(7);
        u2(nameIndex);
        // All three tables grow together, or later indexes would be wrong.
        utf8.emplace_back();
        isUtf8.push_back(false);
        className.push_back(static_cast<uint32_t>(nameIndex));
    };
    for (const ClassLayout::Method& m : layout.methods) {
        if (!m.hasCode) continue;
        std::string_view d = m.descriptor < layout.utf8.size() ? layout.utf8[m.descriptor] : std::string_view();
        size_t close = d.rfind(')');
        for (size_t i = 1; close != std::string_view::npos && i < close; i++) {
            size_t start = i;
            while (i < close && d[i] == '[') i++;
            if (d[i] == 'L') i = d.find(';', i);
            if (i == std::string_view::npos) break;
            if (d[start] == 'L') {
                classIndex(utf8Index(d.substr(start + 1, i - start - 1)));
            } else if (d[start] == '[') {
                classIndex(utf8Index(d.substr(start, i - start + 1)));
            }
        }
        // Comes after the method's parameter classes, which fixes its place among the new entries;
        // later methods find it already there.
        utf8Index("StackMapTable");
    }
    return bytes;
}
