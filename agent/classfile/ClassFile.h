#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/ConstantPoolInfo.h"
#include "foundation/StringSet.h"
#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

#include <exception>

class AttributeInfo;
class DataInput;
class DataOutput;
class FieldInfo;
class MethodInfo;

// Raised by the constant-pool editing when one more constant would take the
// pool to 65536 entries, more than a class file can hold: the class being
// built can no longer be written (nor its code refer to the new constant),
// and whoever builds it leaves the class as it was.
class ConstantPoolFull : public std::exception {
public:
    const char* what() const noexcept override { return "constant pool is full"; }
};

// One Java class file in memory: read from bytes, edited, written back.
class ClassFile {
public:
    // Reads a class file from its first byte. A constant of a kind the model
    // does not understand marks the class invalid (and logs why); callers
    // test isInvalid() before using it. A fatal error part-way through
    // reading frees what was read.
    explicit ClassFile(DataInput& in);
    ~ClassFile();
    ClassFile(const ClassFile&) = delete;
    ClassFile& operator=(const ClassFile&) = delete;

    // Writes the class file. A constant pool of more than 65535 entries
    // cannot be written: fatal.
    void write(DataOutput& out);

    bool isInvalid() const { return invalid; }
    u32 getMagic() const { return magic; }
    i32 getMajorVersion() const { return majorVersion; }
    void setMajorVersion(i32 version) { majorVersion = version; }
    i32 getMinorVersion() const { return minorVersion; }
    i32 getAccessFlags() const { return accessFlags; }
    i32 getThisClassIndex() const { return thisClass; }
    i32 getSuperClassIndex() const { return superClass; }

    const ZString& getClassName() const;
    const ZString& getClassNameAt(i32 index) const;
    // Null for a class without super class.
    const ZString* getSuperClassName() const;

    ConstantPool& getConstantPool() { return constantPool; }
    ZVector<FieldInfo*>& getFields() { return fields; }
    ZVector<MethodInfo*>& getMethods() { return methods; }
    ZVector<AttributeInfo*>& getAttributes() { return attributes; }

    bool hasInterfaces() const { return interfacesCount > 0; }
    i32 getInterfacesCount() const { return interfacesCount; }
    bool implementsInterface(const ZString& name) const;
    // The text of the first SourceFile attribute, or the empty string.
    ZString getSourceFile() const;
    // Appends the dotted names of the inner classes listed for this class.
    void getInnerClassNames(ZVector<ZString>* list) const;

    // True for an empty pattern, else when the class carries an annotation
    // whose type descriptor matches the wildcard pattern.
    bool hasAnnotation(const ZString& pattern);
    // The class-level probe annotations of a probe class: method patterns and
    // retransformation patterns appended, the instance-of class name (with
    // '/'), and whether thrown exceptions are discarded.
    void readProbeClassAnnotations(ZVector<ZString>* methodPatterns, ZString* instanceOf,
                                   ZVector<ZString>* retransformPatterns, bool* discardThrownException);

    // Constant-pool editing: the index of an equal constant, else of a new
    // one appended at the end. The pool never shrinks; a new constant that
    // would take it to 65536 entries raises ConstantPoolFull instead.
    i32 getOrAddUtf8(const ZString& text);
    // The same for the text of length characters.
    i32 getOrAddUtf8(const char* text, i32 length);
    i32 getOrAddClass(i32 nameIndex);
    i32 getOrAddNameAndType(i32 nameIndex, i32 descriptorIndex);
    i32 getOrAddMethodRef(i32 classIndex, i32 nameIndex, i32 descriptorIndex);
    i32 getOrAddString(const ZString& text);
    i32 getOrAddInteger(i32 value);
    i32 getOrAddLong(i64 value);

    // The position in the methods of the method with that name and
    // descriptor, else of a new method without attributes.
    i32 getOrAddMethod(const ZString& name, const ZString& descriptor, i32 accessFlags);
    MethodInfo* findMethod(const ZString& name, const ZString& descriptor) const;
    MethodInfo* findMethodByName(const ZString& name, bool* ambiguous) const;

    // Replaces every occurrence of fromList[i] by toList[i] in every Utf8
    // constant, pair by pair.
    void replaceInUtf8Constants(const ZVector<ZString>& fromList, const ZVector<ZString>& toList);
    // Removes the template methods ("$$name$$") and erases their names from
    // every Utf8 constant.
    void removeMacroMethods();

private:
    void read(DataInput& in);
    void freeAll();
    // Brings the lookup tables of getOrAddUtf8 and getOrAddClass up to the
    // pool's end (entries are only ever appended).
    void updateUtf8Index();
    void updateClassIndex();
    void prepareUtf8Index(i32 entries);
    void addToUtf8Index(i32 index);
    void addToClassIndex(i32 index);
    void growClassIndex(i32 count);
    // A constant added to the pool, made in the arena.
    template <class T, class... Args>
    T* newEntry(Args&&... args);
    // Room for a constant of that many slots, or ConstantPoolFull.
    void reservePoolSlots(i32 slots) const;

    u32 magic;
    i32 majorVersion;
    i32 minorVersion;
    i32 accessFlags;
    i32 thisClass;
    i32 superClass;
    i32 interfacesCount;
    i32* interfaces;
    ConstantPool constantPool;
    ZVector<FieldInfo*> fields;
    ZVector<MethodInfo*> methods;
    ZVector<AttributeInfo*> attributes;
    ZMap<int, int> stringCache;

public:
    // Messages the instrumentation has logged for this class (each once).
    StringSet loggedMessages;

private:
    bool invalid;
    // Open-addressing table of the first Utf8 entry of each text (pool
    // indices, 0 for a free slot) over the entries below utf8Indexed, in the
    // arena like the next one; valid
    // for the text replacement count utf8IndexReplacements (any replacement
    // rebuilds it).
    i32* utf8Cache;
    i32 utf8SlotCount;
    i32 utf8Indexed;
    u32 utf8IndexReplacements;
    // The first Class entry of each name index (0: none) over the entries
    // below classIndexed.
    i32* classCache;
    i32 classCacheCount;
    i32 classIndexed;
    // Holds the constant-pool entries (read or added) and the objects read
    // with the class.
    ClassFileArena arena;
};
