#pragma once

#include "foundation/Types.h"

// The texts of a class file as its format requires them (the rules of the
// JVM's format check for class files of version 49 or later, applied to all
// versions): modified UTF-8, class, field and method names, field and method
// descriptors. Every function takes the bytes and their count and reads
// nothing beyond them.
namespace classformat {

// Modified UTF-8: no zero byte; one-, two- and three-byte forms only, each
// continuation byte 10xxxxxx; from version 48 on the two- and three-byte
// forms are the shortest (the two-byte zero excepted).
bool isModifiedUtf8(const u8* text, i32 length, i32 majorVersion);

// A binary class name in internal form ("java/lang/String"): not empty, no
// '.', ';' or '[', and '/' only between two non-empty parts.
bool isClassName(const u8* text, i32 length);
// The name of a Class constant: a class name or an array descriptor.
bool isClassOrArrayName(const u8* text, i32 length);
// A field name: not empty, no '.', ';', '[' or '/'.
bool isFieldName(const u8* text, i32 length);
// A method name: "<init>", "<clinit>", or a field name without '<' and '>'.
bool isMethodName(const u8* text, i32 length);

// A field descriptor (one type, not V).
bool isFieldDescriptor(const u8* text, i32 length);
// The array dimensions of a field descriptor ('[' at its start).
i32 arrayDimensions(const u8* text, i32 length);
// The local-variable slots of the parameters of a method descriptor (long
// and double take two), or -1 when the text is no method descriptor.
i32 parameterSlots(const u8* text, i32 length);
// The number of parameters of a method descriptor (one for a long or double
// too), or -1 when the text is no method descriptor.
i32 parameterCount(const u8* text, i32 length);
// True for a method descriptor that returns void.
bool returnsVoid(const u8* text, i32 length);

// The end of the field type that starts at `at` (V too when voidOk), or -1
// when none starts there.
i32 skipFieldType(const u8* text, i32 length, i32 at, bool voidOk);

bool equalsText(const u8* text, i32 length, const char* literal);

}  // namespace classformat
