#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/AttributeInfo.h"

class DataInput;

// InnerClasses: the inner-class entries of a class.
class InnerClassesAttribute : public AttributeInfo {
public:
    struct Classes {
        i32 innerClassInfoIndex;
        i32 outerClassInfoIndex;
        i32 innerNameIndex;
        i32 innerClassAccessFlags;
        static void* operator new(size_t n) { return ClassFileArena::newObject(n); }
        static void operator delete(void* p) { ClassFileArena::deleteObject(p); }
    };

    InnerClassesAttribute(DataInput& in, i32 nameIndex, i32 length);
    ~InnerClassesAttribute() override;
    void writeInfo(DataOutput& out) const override;

    const ZVector<Classes*>& getClasses() const { return classes; }
    // Appends the dotted names of the classes listed as members of the class
    // at classIndex (or with no outer class), the class itself excepted.
    void getInnerClassNames(const ConstantPool& pool, i32 classIndex, ZVector<ZString>* list) const;

private:
    ZVector<Classes*> classes;
};
