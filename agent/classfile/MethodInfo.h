#pragma once

#include "classfile/ClassFileArena.h"
#include "classfile/ConstantPoolInfo.h"

class AttributeInfo;
class ClassFile;
class CodeAttribute;
class DataInput;
class DataOutput;
struct CallbackParameter;

// One method_info: what the instrumentation works on.
class MethodInfo {
public:
    // Made in the class file's arena while it is read (see ClassFileArena).
    static void* operator new(size_t n) { return ClassFileArena::newObject(n); }
    static void operator delete(void* p) { ClassFileArena::deleteObject(p); }
    MethodInfo(DataInput& in, ConstantPool* pool);
    // A method without attributes.
    MethodInfo(i32 accessFlags, i32 nameIndex, i32 descriptorIndex, ConstantPool* pool);
    ~MethodInfo();

    // Code attributes get their StackMapTable encoded from their frames
    // into the output (as the last nested attribute); StackMapTable
    // attributes they hold are removed after the write.
    void write(DataOutput& out);
    // Replaces this method's attributes by a copy of other's (same class).
    void copyAttributesFrom(const MethodInfo* other);
    // Appends a Code attribute whose body is a single return; the pool must
    // already hold the text "Code".
    CodeAttribute* addCodeAttribute();

    const ZString& getName() const;
    const ZString& getDescriptor() const;
    ZString getReturnType() const;
    // Appends one type descriptor per parameter.
    void getParameterTypes(ZVector<ZString>& list) const;
    bool returnsVoid() const;
    bool hasSameNameAndDescriptor(i32 n, i32 d) const;

    bool isStatic() const { return (accessFlags & ACC_STATIC) != 0; }
    bool isPrivate() const { return (accessFlags & ACC_PRIVATE) != 0; }
    bool isPublic() const { return (accessFlags & ACC_PUBLIC) != 0; }
    bool isNative() const { return (accessFlags & ACC_NATIVE) != 0; }
    bool isBridgeSynthetic() const {
        return (accessFlags & (ACC_BRIDGE | ACC_SYNTHETIC)) == (ACC_BRIDGE | ACC_SYNTHETIC);
    }
    void clearNative() { accessFlags &= ~ACC_NATIVE; }
    i32 getAccessFlags() const { return accessFlags; }
    i32 getNameIndex() const { return nameIndex; }
    i32 getDescriptorIndex() const { return descriptorIndex; }
    ZVector<AttributeInfo*>& getAttributes() { return attributes; }

    // The first attribute named "Code", or null.
    CodeAttribute* getCodeAttribute() const;
    // Appends the class names of every "Exceptions" attribute, in order.
    void getExceptionClassNames(ZVector<ZString>* list) const;
    // Prepares the frames of the first Code attribute, if any.
    void initFrames(ClassFile* classFile);

    // True for an empty pattern, else when the method carries an annotation
    // whose type descriptor matches the wildcard pattern.
    bool hasAnnotation(const ZString& pattern) const;
    // Appends one record per parameter of this probe callback method: its
    // type and what its probe annotations say it receives.
    void getCallbackParameters(ZVector<CallbackParameter>* list) const;

    // Splits a method descriptor into parameter type descriptors.
    static void splitParameterTypes(const ZString& descriptor, ZVector<ZString>& list);
    // The same split without making strings: visit(text, length, closed) for
    // each parameter type, where a class type of a malformed descriptor
    // that lacks its ';' is not closed (its type text gets the ';').
    template <class Visit>
    static void forEachParameterType(const ZString& descriptor, Visit visit) {
        forEachParameterType(descriptor.text, descriptor.length, visit);
    }
    // The same over the n characters of a descriptor.
    template <class Visit>
    static void forEachParameterType(const char* text, i32 n, Visit visit);

    static constexpr i32 ACC_PUBLIC = 0x0001;
    static constexpr i32 ACC_PRIVATE = 0x0002;
    static constexpr i32 ACC_STATIC = 0x0008;
    static constexpr i32 ACC_BRIDGE = 0x0040;
    static constexpr i32 ACC_NATIVE = 0x0100;
    static constexpr i32 ACC_SYNTHETIC = 0x1000;

private:
    i32 accessFlags;
    i32 nameIndex;
    i32 descriptorIndex;
    ZVector<AttributeInfo*> attributes;
    ZVector<ConstantPoolInfo*>* pool;
};

namespace methodinfo_detail {
// i is on the 'L' of a class type; moves it onto the closing ';' (or the last
// character of a malformed text without one). Returns whether the ';' was found.
inline bool skipClassName(const char* text, i32 n, i32& i) {
    while (i + 1 < n && text[i + 1] != ';') {
        i++;
    }
    if (i + 1 < n) {
        i++;
        return true;
    }
    return false;
}
}  // namespace methodinfo_detail

template <class Visit>
void MethodInfo::forEachParameterType(const char* text, i32 n, Visit visit) {
    i32 close = -1;
    for (i32 i = n - 1; i >= 0; i--) {
        if (text[i] == ')') {
            close = i;
            break;
        }
    }
    for (i32 i = 1; i < close; i++) {
        i32 start = i;
        bool closed = true;
        if (text[i] == 'L') {
            closed = methodinfo_detail::skipClassName(text, n, i);
        } else if (text[i] == '[') {
            while (i + 1 < n && text[i + 1] == '[') {
                i++;
            }
            if (i + 1 < n) {
                i++;
                if (text[i] == 'L') {
                    closed = methodinfo_detail::skipClassName(text, n, i);
                }
            }
        }
        visit(text + start, i - start + 1, closed);
    }
}
