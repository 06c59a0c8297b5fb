/*
 * Assembles class files byte by byte, and converts between those bytes and the ClassFile model.
 * Each call that adds a constant appends to the pool and returns the entry's index, which callers
 * then put into attributes, code and members. Members and class attributes are kept as finished
 * byte blocks, and build() joins everything in class-file order with the counts in front. Nothing
 * checks the indexes or values passed in, so fixtures can also be malformed.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

// Big-endian bytes built by hand, for class-file fixtures.
struct Bytes {
    std::vector<uint8_t> b;

    // Keeps the low eight bits only, which lets u2 and u4 pass shifted values without masking
    // them.
    Bytes& u1(uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // The high half goes first: u2(0x1234) appends 0x12 and then 0x34, and u4 splits into two u2
    // calls in the same way.
    Bytes& u2(uint32_t v) { return u1(v >> 8).u1(v); }
    Bytes& u4(uint32_t v) { return u2(v >> 16).u2(v); }
    Bytes& add(const Bytes& other) {
        b.insert(b.end(), other.b.begin(), other.b.end());
        return *this;
    }
    Bytes& add(const std::vector<uint8_t>& other) {
        b.insert(b.end(), other.begin(), other.end());
        return *this;
    }
    Bytes& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    size_t size() const { return b.size(); }
};

// A class file assembled entry by entry: constants first, then members.
class ClassBuilder {
public:
    // Fills entries 1 to 4: the class name, its Class entry, the name of Object and its Class
    // entry. The first constant a caller adds therefore gets index 5.
    explicit ClassBuilder(const std::string& name = "C", int major = 52) : major(major) {
        thisClass = cls(name);
        superClass = cls("java/lang/Object");
    }
    // A pool without entries: the caller adds the Class entries and sets
    // thisClass and superClass.
    struct EmptyPool {};
    ClassBuilder(EmptyPool, int major) : major(major), thisClass(0), superClass(0) {}

    // Always appends, even when the same text is already in the pool, so equal strings can sit at
    // several indexes. The length is the byte count of s and has to fit into two bytes.
    int utf8(const std::string& s) {
        pool.u1(1).u2(static_cast<uint32_t>(s.size())).text(s);
        return count++;
    }
    int cls(const std::string& name) {
        // The Utf8 entry comes first because the Class entry refers to it by index; the returned
        // index is that of the Class entry.
        int n = utf8(name);
        pool.u1(7).u2(static_cast<uint32_t>(n));
        return count++;
    }
    int integer(int32_t v) {
        pool.u1(3).u4(static_cast<uint32_t>(v));
        return count++;
    }
    int longConstant(int64_t v) {
        pool.u1(5).u4(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32)).u4(static_cast<uint32_t>(v));
        int index = count;
        // The class-file format gives a long two pool slots. A long at index 5 makes the next
        // entry 7, and index 6 must not be used.
        count += 2;
        return index;
    }
    // Any entry given as raw bytes (tag included); wide entries take two slots.
    int raw(const Bytes& entry, bool wide = false) {
        pool.add(entry);
        int index = count;
        count += wide ? 2 : 1;
        return index;
    }

    // The length is taken from the body, so it always agrees with it. A fixture with a wrong
    // length has to be written with Bytes directly.
    static Bytes attribute(int nameIndex, const Bytes& body) {
        Bytes a;
        a.u2(static_cast<uint32_t>(nameIndex)).u4(static_cast<uint32_t>(body.size())).add(body);
        return a;
    }

    // A Code attribute body.
    Bytes code(int maxStack, int maxLocals, const std::vector<uint8_t>& bytecode, const std::vector<Bytes>& nested = {},
               const std::vector<std::vector<int>>& exceptions = {}) {
        Bytes c;
        c.u2(static_cast<uint32_t>(maxStack)).u2(static_cast<uint32_t>(maxLocals));
        c.u4(static_cast<uint32_t>(bytecode.size())).add(bytecode);
        c.u2(static_cast<uint32_t>(exceptions.size()));
        // Each row must hold exactly four values (start, end, handler, catch type), since only the
        // number of rows is written and a reader takes eight bytes per row.
        for (const auto& e : exceptions) {
            for (int v : e) c.u2(static_cast<uint32_t>(v));
        }
        c.u2(static_cast<uint32_t>(nested.size()));
        for (const auto& a : nested) c.add(a);
        return c;
    }

    void field(int flags, const std::string& name, const std::string& descriptor, const std::vector<Bytes>& attrs = {}) {
        fields.push_back(member(flags, name, descriptor, attrs));
    }
    void method(int flags, const std::string& name, const std::string& descriptor, const std::vector<Bytes>& attrs = {}) {
        methods.push_back(member(flags, name, descriptor, attrs));
    }
    // A method whose name and descriptor are pool entries already added.
    void method(int flags, int nameIndex, int descriptorIndex, const std::vector<Bytes>& attrs = {}) {
        methods.push_back(member(flags, nameIndex, descriptorIndex, attrs));
    }
    void classAttribute(const Bytes& a) { attributes.push_back(a); }

    // Changes nothing in the builder, so it can be called again, also after more entries were
    // added. The result is a snapshot: later additions do not reach it.
    std::vector<uint8_t> build() const {
        Bytes out;
        // The count written is one more than the highest slot in use, as the format asks: with the
        // four entries of the named constructor it is 5.
        out.u4(0xCAFEBABE).u2(0).u2(static_cast<uint32_t>(major)).u2(static_cast<uint32_t>(count)).add(pool);
        out.u2(0x21).u2(static_cast<uint32_t>(thisClass)).u2(static_cast<uint32_t>(superClass));
        out.u2(static_cast<uint32_t>(interfaces.size()));
        for (int i : interfaces) out.u2(static_cast<uint32_t>(i));
        out.u2(static_cast<uint32_t>(fields.size()));
        for (const auto& f : fields) out.add(f);
        out.u2(static_cast<uint32_t>(methods.size()));
        for (const auto& m : methods) out.add(m);
        out.u2(static_cast<uint32_t>(attributes.size()));
        for (const auto& a : attributes) out.add(a);
        return out.b;
    }

    // Bytes of the constant-pool entries (which start at offset 10).
    size_t poolLength() const { return pool.size(); }

    int major;
    int thisClass;
    int superClass;
    std::vector<int> interfaces;

private:
    Bytes member(int flags, const std::string& name, const std::string& descriptor, const std::vector<Bytes>& attrs) {
        // The name is added in a statement of its own because the order in which call arguments
        // are evaluated is not fixed; this keeps the name's index below the descriptor's.
        int nameIndex = utf8(name);
        return member(flags, nameIndex, utf8(descriptor), attrs);
    }
    static Bytes member(int flags, int nameIndex, int descriptorIndex, const std::vector<Bytes>& attrs) {
        Bytes m;
        m.u2(static_cast<uint32_t>(flags)).u2(static_cast<uint32_t>(nameIndex)).u2(static_cast<uint32_t>(descriptorIndex));
        m.u2(static_cast<uint32_t>(attrs.size()));
        for (const auto& a : attrs) m.add(a);
        return m;
    }

    Bytes pool;
    // Index of the next entry. It starts at 1 because index 0 is reserved and means "none" where
    // the format allows it.
    int count = 1;
    std::vector<Bytes> fields;
    std::vector<Bytes> methods;
    std::vector<Bytes> attributes;
};

inline ZVector<unsigned char> toVector(const std::vector<uint8_t>& bytes) {
    return ZVector<unsigned char>(bytes.data(), static_cast<int>(bytes.size()));
}

// The vector and the input live only for this call, and the ClassFile constructor does its reading
// from them before they go.
inline std::unique_ptr<ClassFile> readClass(const std::vector<uint8_t>& bytes) {
    ZVector<unsigned char> v = toVector(bytes);
    DataInput in(&v);
    return std::make_unique<ClassFile>(in);
}

inline std::vector<uint8_t> writeClass(ClassFile& c) {
    ZVector<unsigned char> v;
    DataOutput out(&v);
    c.write(out);
    return std::vector<uint8_t>(v.data, v.data + v.size);
}

// Copies by length and not up to the first zero byte, so the whole text takes part in a
// comparison.
inline std::string str(const ZString& s) {
    return std::string(s.text, static_cast<size_t>(s.length));
}
