#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

class ByteCodeGenerator;
class ClassFile;
class MethodInfo;
struct CallbackParameter;

// The type-driven emitters of the probe instrumenter and of the probe class
// stubs: types are field descriptors ("I", "J", "Ljava/lang/String;",
// "[I"); the wide forms of loads and stores are chosen by the generator.
// Constants are added with the class file's get-or-add operations.

// The source unit of the probe instrumenter's fatal errors.
inline constexpr const char* kLoggerInstrumenterUnit = "LoggerInstrumenter";

// 2 for J and D, 0 for V, 1 for every other type; an empty type is fatal.
i32 typeWidth(const ZString& type);
// Begins with '[' or 'L'.
bool isReferenceType(const ZString& type);

// iload/lload/fload/dload/aload of the type; returns its width.
i32 emitLoad(ByteCodeGenerator& out, const ZString& type, i32 slot);
// The same, a primitive then boxed by its wrapper's valueOf; returns the
// width loaded.
i32 emitLoadBoxed(ClassFile& classFile, ByteCodeGenerator& out, const ZString& type, i32 slot);
void emitStore(ByteCodeGenerator& out, const ZString& type, i32 slot);
// The return instruction of the type; returns its width (0 for V).
i32 emitReturn(ByteCodeGenerator& out, const ZString& type);
// iconst_0, lconst_0, fconst_0, dconst_0 or aconst_null; returns the width.
i32 emitDefaultValue(ByteCodeGenerator& out, const ZString& type);
// iconst_<n>, bipush or sipush.
void emitIntConstant(ByteCodeGenerator& out, i32 value);
// invokestatic / invokevirtual / checkcast / anewarray with a u2 index.
void emitIndexed(ByteCodeGenerator& out, i32 opcode, i32 index);

// The Methodref of the wrapper's valueOf / <type>Value, added when absent;
// -1 for a type that is not one of the eight primitives (a longer type
// counts by its first character).
i32 getBoxingMethodRef(ClassFile& classFile, const ZString& type);
i32 getUnboxingMethodRef(ClassFile& classFile, const ZString& type);
// "java/lang/Integer" for "I" and so on; "" for other types.
const char* wrapperClassName(const ZString& type);
// The Methodref of className.name descriptor, added when absent.
i32 methodRefOf(ClassFile& classFile, const char* className, const char* name, const char* descriptor);
// The Class constant of a reference type: the name inside "L...;", the
// whole descriptor of an array type.
i32 classConstantOfType(ClassFile& classFile, const ZString& type);

// Pushes a parameter read from slot as targetType: int-like to I, to J
// (i2l), F to D (f2d); anything else pushes the target's default value.
// Returns the width pushed.
i32 emitConvertedArgument(ByteCodeGenerator& out, const ZString& sourceType, const ZString& targetType, i32 slot);
// The value of the instrumented method's parameter paramNumber (0-based) as
// the callback parameter's type: boxed for Object, as is for an equal type,
// converted otherwise; the default value when the method has no such
// parameter.
void emitParamArgument(ClassFile& classFile, ByteCodeGenerator& out, i32 paramNumber, const CallbackParameter& target,
                       ZVector<ZString>& paramTypes, ZVector<int>& slots, i32* stack);
// A new Object[] of the parameters, primitives boxed.
void emitParamsArray(ClassFile& classFile, ByteCodeGenerator& out, ZVector<ZString>& paramTypes, ZVector<int>& slots,
                     i32* stack);
// Copies the elements of the Object[] in arraySlot back into the parameter
// slots (checkcast, and unboxing for primitives).
void emitParamsWriteBack(ClassFile& classFile, ByteCodeGenerator& out, ZVector<ZString>& paramTypes,
                         ZVector<int>& slots, i32 arraySlot);
// MethodName, MethodSignature, MethodParameterTypes (String constants) and
// ClassRef (the class's own Class constant; the class version is raised to
// 49). False, with nothing emitted, for any other kind.
bool emitConstantArgument(i32 kind, ClassFile& classFile, MethodInfo* method, ByteCodeGenerator& out, i32* stack);
// The local slots the parameters of a method descriptor take (2 for J and D).
i32 countParameterSlots(const ZString& methodDescriptor);
// The text after the last ')' of a method descriptor; "V" without one.
ZString descriptorReturnType(const ZString& methodDescriptor);
