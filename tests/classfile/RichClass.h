/*
 * Builds one fixture class, p/C, whose parts refer to each other through constant-pool indexes.
 * The constants come first because the bytecode and the attribute bodies need their indexes; the
 * members and class attributes follow. The builder is returned instead of the bytes, so a caller
 * can add more before calling build().
 */
#pragma once

#include "ClassBuilder.h"

// A class with most of what the model reads: fields with constant values,
// a constructor and a static method with code, line numbers, local
// variables, exceptions, unknown attributes, and class attributes. For
// major versions of 50 and later the static method carries a StackMapTable.
inline ClassBuilder richClass(int major, bool withStackMapTable = true) {
    // The constructor leaves the Class entry of Object in superClass, and it is used again below
    // for the call of Object's constructor.
    ClassBuilder b("p/C", major);
    int object = b.superClass;
    int init = b.utf8("<init>");
    int voidDescriptor = b.utf8("()V");
    int nameAndType = b.raw(Bytes().u1(12).u2(static_cast<uint32_t>(init)).u2(static_cast<uint32_t>(voidDescriptor)));
    // This entry gets index 8 (four from the builder, then the name, the descriptor and the
    // NameAndType). The constructor's bytecode has room for its low byte only, so it must stay
    // below 256: add new constants after it.
    int objectInit = b.raw(Bytes().u1(10).u2(static_cast<uint32_t>(object)).u2(static_cast<uint32_t>(nameAndType)));
    int code = b.utf8("Code");
    int lines = b.utf8("LineNumberTable");
    int locals = b.utf8("LocalVariableTable");
    int localTypes = b.utf8("LocalVariableTypeTable");
    int constantValue = b.utf8("ConstantValue");
    int deprecated = b.utf8("Deprecated");
    int synthetic = b.utf8("Synthetic");
    int exceptions = b.utf8("Exceptions");
    int signature = b.utf8("Signature");
    int parameters = b.utf8("MethodParameters");
    int parameterAnnotations = b.utf8("RuntimeVisibleParameterAnnotations");
    int sourceFile = b.utf8("SourceFile");
    int innerClasses = b.utf8("InnerClasses");
    int thisName = b.utf8("this");
    int thisType = b.utf8("Lp/C;");
    int five = b.integer(5);
    int ioException = b.cls("java/io/IOException");
    int inner = b.cls("p/C$Inner");
    int innerName = b.utf8("Inner");
    int file = b.utf8("C.java");
    int annotationType = b.utf8("Lp/A;");

    // A private static final int with the value 5. The two empty bodies give attributes that
    // consist of their header alone.
    b.field(0x1A, "X", "I",
            {ClassBuilder::attribute(constantValue, Bytes().u2(static_cast<uint32_t>(five))),
             ClassBuilder::attribute(deprecated, Bytes()), ClassBuilder::attribute(synthetic, Bytes())});

    Bytes lineTable = Bytes().u2(2).u2(0).u2(10).u2(4).u2(11);
    // One entry: "this" in slot 0 for offsets 0 to 5, the full length of the constructor's code.
    // The same bytes also serve as the LocalVariableTypeTable, which has the same layout.
    Bytes localTable = Bytes().u2(1).u2(0).u2(5).u2(static_cast<uint32_t>(thisName)).u2(static_cast<uint32_t>(thisType)).u2(0);
    // The code is aload_0, invokespecial of entry 8, return. The method call adds "<init>" and
    // "()V" to the pool a second time, as the builder does not look for existing entries.
    b.method(0x01, "<init>", "()V",
             {ClassBuilder::attribute(
                 code, b.code(1, 1, {0x2A, 0xB7, 0, static_cast<uint8_t>(objectInit), 0xB1},
                              {ClassBuilder::attribute(lines, lineTable), ClassBuilder::attribute(locals, localTable),
                               ClassBuilder::attribute(localTypes, localTable)}))});

    // static int foo(long, String, int[]): lload_0; l2i; ifeq +5; iconst_1; ireturn; iconst_0; ireturn
    std::vector<Bytes> nested = {ClassBuilder::attribute(lines, Bytes().u2(1).u2(0).u2(20))};
    if (major >= 50 && withStackMapTable) {
        // The name is added only when the table is written, so without it the pool does not
        // contain the text "StackMapTable" either.
        int table = b.utf8("StackMapTable");
        nested.push_back(ClassBuilder::attribute(table, Bytes().u2(1).u1(7)));  // same frame at offset 7
    }
    // The ifeq is at offset 2 and jumps by 5 to offset 7, the iconst_0. The four locals are two
    // slots for the long and one for each reference. The exception row covers offsets 0 to 5, has
    // its handler at 7 and catches everything (catch type 0).
    Bytes foo = b.code(2, 4, {0x1E, 0x88, 0x99, 0, 5, 0x04, 0xAC, 0x03, 0xAC}, nested, {{0, 5, 7, 0}});
    b.method(0x09, "foo", "(JLjava/lang/String;[I)I",
             {ClassBuilder::attribute(code, foo),
              ClassBuilder::attribute(exceptions, Bytes().u2(1).u2(static_cast<uint32_t>(ioException))),
              ClassBuilder::attribute(signature, Bytes().u2(static_cast<uint32_t>(b.utf8("(JLjava/lang/String;[I)I")))),
              ClassBuilder::attribute(parameters, Bytes().u1(1).u2(0).u2(0x10)),
              ClassBuilder::attribute(parameterAnnotations,
                                      Bytes().u1(1).u2(1).u2(static_cast<uint32_t>(annotationType)).u2(0))});
    // Public and abstract, hence without a Code attribute: the case of a method that has no code
    // to read.
    b.method(0x0401, "abstractOne", "()V");

    b.classAttribute(ClassBuilder::attribute(sourceFile, Bytes().u2(static_cast<uint32_t>(file))));
    b.classAttribute(ClassBuilder::attribute(
        innerClasses, Bytes().u2(1).u2(static_cast<uint32_t>(inner)).u2(static_cast<uint32_t>(b.thisClass))
                          .u2(static_cast<uint32_t>(innerName)).u2(0x09)));
    b.classAttribute(ClassBuilder::attribute(deprecated, Bytes()));
    return b;
}
