/*
 * Holds the rows of the attribute as separately allocated records and writes them back in the
 * order read. It can also pick out the names of the classes nested in a given class. The object
 * owns the records.
 */
#include "classfile/InnerClassesAttribute.h"

#include "classfile/ClassFileChecks.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"

namespace {
constexpr const char* UNIT = "InnerClassesAttribute";
constexpr i32 LINE_LIST = 51;
}

InnerClassesAttribute::InnerClassesAttribute(DataInput& in, i32 nameIndex, i32 length) : AttributeInfo(nameIndex, length) {
    try {
        i32 count = in.readUnsignedShort();
        for (i32 i = 0; i < count; i++) {
            Classes c;
            c.innerClassInfoIndex = in.readUnsignedShort();
            c.outerClassInfoIndex = in.readUnsignedShort();
            c.innerNameIndex = in.readUnsignedShort();
            c.innerClassAccessFlags = in.readUnsignedShort();
            classes.add(new Classes(c));
        }
    } catch (...) {
        // The destructor does not run when the constructor throws, so the records read so far are
        // freed here.
        classes.deleteAll();
        throw;
    }
}

InnerClassesAttribute::~InnerClassesAttribute() {
    classes.deleteAll();
}

void InnerClassesAttribute::writeInfo(DataOutput& out) const {
    out.writeShort(classes.size);
    for (i32 i = 0; i < classes.size; i++) {
        const Classes* c = classes[i];
        out.writeShort(c->innerClassInfoIndex);
        out.writeShort(c->outerClassInfoIndex);
        out.writeShort(c->innerNameIndex);
        out.writeShort(c->innerClassAccessFlags);
    }
}

void InnerClassesAttribute::getInnerClassNames(const ConstantPool& pool, i32 classIndex, ZVector<ZString>* list) const {
    classFileCheckNotNull(list, UNIT, LINE_LIST);
    for (i32 i = 0; i < classes.size; i++) {
        const Classes* c = classes[i];
        // Outer index 0 marks a class that is not a member, such as a local one. With classIndex
        // 7, rows (inner 9, outer 7) and (inner 12, outer 0) count, while (inner 7, outer 0) is
        // the class itself.
        if ((c->outerClassInfoIndex == classIndex || c->outerClassInfoIndex == 0) && c->innerClassInfoIndex != classIndex) {
            list->add(ConstantPoolInfo::classNameAt(pool, c->innerClassInfoIndex).replace("/", "."));
        }
    }
}
