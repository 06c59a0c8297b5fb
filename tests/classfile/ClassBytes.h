#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/MethodInfo.h"
#include "foundation/Types.h"
#include "foundation/ZVector.h"

// Builds small class files for the tests: one class (super class
// java/lang/Object) with the methods given, each with a Code attribute.
struct MethodSpec {
    int access = 0x0009;  // public static
    std::string name = "m";
    std::string descriptor = "()V";
    int maxStack = 2;
    int maxLocals = 2;
    std::vector<u8> code = {177};
    std::vector<std::vector<int>> exceptions;  // {start, end, handler, catch type}
    std::vector<std::pair<int, int>> lines;    // {start pc, line}
    std::vector<u8> stackMapTable;             // raw body; none when empty
};

class ClassBytes {
public:
    static std::vector<u8> build(int major, const std::string& className, const std::vector<MethodSpec>& methods) {
        ClassBytes b;
        b.u4(0xCAFEBABE);
        b.u2(0);
        b.u2(major);
        std::vector<std::string> utf8 = {className, "java/lang/Object", "Code", "LineNumberTable", "StackMapTable"};
        for (const MethodSpec& m : methods) {
            utf8.push_back(m.name);
            utf8.push_back(m.descriptor);
        }
        // 1..n Utf8 entries, then the Class entries of this class and Object.
        b.u2(static_cast<int>(utf8.size()) + 3);
        for (const std::string& s : utf8) {
            b.u1(1);
            b.u2(static_cast<int>(s.size()));
            for (char c : s) b.u1(static_cast<u8>(c));
        }
        int thisClass = static_cast<int>(utf8.size()) + 1;
        b.u1(7);
        b.u2(1);
        b.u1(7);
        b.u2(2);
        b.u2(0x0021);
        b.u2(thisClass);
        b.u2(thisClass + 1);
        b.u2(0);  // interfaces
        b.u2(0);  // fields
        b.u2(static_cast<int>(methods.size()));
        for (size_t i = 0; i < methods.size(); i++) {
            const MethodSpec& m = methods[i];
            b.u2(m.access);
            b.u2(6 + 2 * static_cast<int>(i));
            b.u2(7 + 2 * static_cast<int>(i));
            b.u2(1);
            ClassBytes body;
            body.u2(m.maxStack);
            body.u2(m.maxLocals);
            body.u4(static_cast<u32>(m.code.size()));
            for (u8 c : m.code) body.u1(c);
            body.u2(static_cast<int>(m.exceptions.size()));
            for (const std::vector<int>& e : m.exceptions) {
                for (int v : e) body.u2(v);
            }
            int nested = (m.lines.empty() ? 0 : 1) + (m.stackMapTable.empty() ? 0 : 1);
            body.u2(nested);
            if (!m.lines.empty()) {
                body.u2(4);
                body.u4(static_cast<u32>(2 + 4 * m.lines.size()));
                body.u2(static_cast<int>(m.lines.size()));
                for (const std::pair<int, int>& l : m.lines) {
                    body.u2(l.first);
                    body.u2(l.second);
                }
            }
            if (!m.stackMapTable.empty()) {
                body.u2(5);
                body.u4(static_cast<u32>(m.stackMapTable.size()));
                for (u8 c : m.stackMapTable) body.u1(c);
            }
            b.u2(3);
            b.u4(static_cast<u32>(body.bytes.size()));
            b.bytes.insert(b.bytes.end(), body.bytes.begin(), body.bytes.end());
        }
        b.u2(0);  // class attributes
        return b.bytes;
    }

    std::vector<u8> bytes;

private:
    void u1(int v) { bytes.push_back(static_cast<u8>(v)); }
    void u2(int v) {
        u1(v >> 8);
        u1(v);
    }
    void u4(u32 v) {
        u2(static_cast<int>(v >> 16));
        u2(static_cast<int>(v & 0xFFFF));
    }
};

// A class read by the model from bytes.
struct LoadedClass {
    explicit LoadedClass(const std::vector<u8>& data)
        : bytes(data.data(), static_cast<int>(data.size())), in(&bytes), classFile(new ClassFile(in)) {}

    CodeAttribute* code(int method = 0) { return classFile->getMethods()[method]->getCodeAttribute(); }
    MethodInfo* method(int i = 0) { return classFile->getMethods()[i]; }

    // The class written back by the model.
    std::vector<u8> write() {
        ZVector<unsigned char> out(256);
        DataOutput writer(&out);
        classFile->write(writer);
        return std::vector<u8>(out.data, out.data + out.size);
    }

    ZVector<unsigned char> bytes;
    DataInput in;
    std::unique_ptr<ClassFile> classFile;
};
