#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClassBuilder.h"
#include "classfile/ClassFile.h"
#include "classfile/CodeAttribute.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/MethodInfo.h"
#include "foundation/Types.h"
#include "foundation/ZVector.h"

// Builds small class files for the tests: one class (super class
// java/lang/Object) with the methods given, each with a Code attribute, laid
// out with ClassBuilder.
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
        ClassBuilder b(ClassBuilder::EmptyPool{}, major);
        // The Utf8 entries first, then the Class entries of this class and
        // Object.
        int name = b.utf8(className);
        int object = b.utf8("java/lang/Object");
        int codeName = b.utf8("Code");
        int lineNumberTable = b.utf8("LineNumberTable");
        int stackMapTable = b.utf8("StackMapTable");
        std::vector<std::pair<int, int>> nameAndDescriptor;
        for (const MethodSpec& m : methods) {
            int n = b.utf8(m.name);
            nameAndDescriptor.emplace_back(n, b.utf8(m.descriptor));
        }
        b.thisClass = b.raw(Bytes().u1(7).u2(static_cast<uint32_t>(name)));
        b.superClass = b.raw(Bytes().u1(7).u2(static_cast<uint32_t>(object)));
        for (size_t i = 0; i < methods.size(); i++) {
            const MethodSpec& m = methods[i];
            std::vector<Bytes> nested;
            if (!m.lines.empty()) {
                Bytes lines;
                lines.u2(static_cast<uint32_t>(m.lines.size()));
                for (const std::pair<int, int>& l : m.lines) {
                    lines.u2(static_cast<uint32_t>(l.first)).u2(static_cast<uint32_t>(l.second));
                }
                nested.push_back(ClassBuilder::attribute(lineNumberTable, lines));
            }
            if (!m.stackMapTable.empty()) {
                nested.push_back(ClassBuilder::attribute(stackMapTable, Bytes().add(m.stackMapTable)));
            }
            Bytes body = b.code(m.maxStack, m.maxLocals, m.code, nested, m.exceptions);
            b.method(m.access, nameAndDescriptor[i].first, nameAndDescriptor[i].second,
                     {ClassBuilder::attribute(codeName, body)});
        }
        return b.build();
    }
};

// A class read by the model from bytes.
struct LoadedClass {
    explicit LoadedClass(const std::vector<u8>& data)
        : bytes(data.data(), static_cast<int>(data.size())), in(&bytes), classFile(new ClassFile(in)) {}

    CodeAttribute* code(int method = 0) { return classFile->getMethods()[method]->getCodeAttribute(); }
    MethodInfo* method(int i = 0) { return classFile->getMethods()[i]; }

    // The class written back by the model.
    std::vector<u8> write() { return writeClass(*classFile); }

    ZVector<unsigned char> bytes;
    DataInput in;
    std::unique_ptr<ClassFile> classFile;
};
