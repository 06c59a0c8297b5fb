#pragma once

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
    MethodInfo(DataInput& in, ConstantPool* pool);
    // A method without attributes.
    MethodInfo(i32 accessFlags, i32 nameIndex, i32 descriptorIndex, ConstantPool* pool);
    ~MethodInfo();

    // Code attributes get their StackMapTable built from their frames for
    // the write and removed again after it.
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
