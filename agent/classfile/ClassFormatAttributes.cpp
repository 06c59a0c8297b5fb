// The format check of the attributes of a class, its fields, methods and
// record components: where each may stand and how often, and that its
// content fills exactly the length it announces.
#include <algorithm>
#include <utility>

#include "classfile/ClassFormatChecker.h"
#include "classfile/ClassFormatNames.h"
#include "classfile/ConstantPoolInfo.h"

namespace classformat {

namespace {

// Bounds the recursion of checkElementValue, whose depth the class file's content decides: a value
// at depth 64 is still read, one at depth 65 is refused.
constexpr i32 kMaxAnnotationNesting = 64;

// The enumerators' positions double as bit numbers in the 64-bit seen mask of checkAttributes, so
// there may be no more than 64 of them.
enum class Kind {
    Code,
    ConstantValue,
    Deprecated,
    Exceptions,
    InnerClasses,
    LineNumberTable,
    LocalVariableTable,
    LocalVariableTypeTable,
    SourceFile,
    Synthetic,
    StackMapTable,
    Signature,
    SourceDebugExtension,
    EnclosingMethod,
    BootstrapMethods,
    NestHost,
    NestMembers,
    PermittedSubclasses,
    Record,
    MethodParameters,
    AnnotationDefault,
    VisibleAnnotations,
    InvisibleAnnotations,
    VisibleParameterAnnotations,
    InvisibleParameterAnnotations,
    VisibleTypeAnnotations,
    InvisibleTypeAnnotations,
    Other,
};

// One bit per level, so that a kind's permitted places fit in one mask and are tested with a
// single AND.
constexpr u32 at(Level level) { return 1u << static_cast<u32>(level); }
constexpr u32 kMembers = at(Level::Class) | at(Level::Field) | at(Level::Method);
constexpr u32 kAnnotated = kMembers | at(Level::RecordComponent);

struct KindInfo {
    const char* name;
    Kind kind;
    u32 levels;  // where it may stand
    bool once;   // at most once in one attribute list
};

// Adding a kind takes a row here and a case in checkAttribute. The rows with once set to false may
// repeat in one list, as the line number and local variable tables of a method may be split over
// several attributes.
const KindInfo kKinds[] = {
    {"Code", Kind::Code, at(Level::Method), true},
    {"ConstantValue", Kind::ConstantValue, at(Level::Field), true},
    {"Deprecated", Kind::Deprecated, kMembers, false},
    {"Exceptions", Kind::Exceptions, at(Level::Method), true},
    {"InnerClasses", Kind::InnerClasses, at(Level::Class), true},
    {"LineNumberTable", Kind::LineNumberTable, at(Level::Code), false},
    {"LocalVariableTable", Kind::LocalVariableTable, at(Level::Code), false},
    {"LocalVariableTypeTable", Kind::LocalVariableTypeTable, at(Level::Code), false},
    {"SourceFile", Kind::SourceFile, at(Level::Class), true},
    {"Synthetic", Kind::Synthetic, kMembers, false},
    {"StackMapTable", Kind::StackMapTable, at(Level::Code), true},
    {"Signature", Kind::Signature, kAnnotated, true},
    {"SourceDebugExtension", Kind::SourceDebugExtension, at(Level::Class), true},
    {"EnclosingMethod", Kind::EnclosingMethod, at(Level::Class), true},
    {"BootstrapMethods", Kind::BootstrapMethods, at(Level::Class), true},
    {"NestHost", Kind::NestHost, at(Level::Class), true},
    {"NestMembers", Kind::NestMembers, at(Level::Class), true},
    {"PermittedSubclasses", Kind::PermittedSubclasses, at(Level::Class), true},
    {"Record", Kind::Record, at(Level::Class), true},
    {"MethodParameters", Kind::MethodParameters, at(Level::Method), true},
    {"AnnotationDefault", Kind::AnnotationDefault, at(Level::Method), true},
    {"RuntimeVisibleAnnotations", Kind::VisibleAnnotations, kAnnotated, true},
    {"RuntimeInvisibleAnnotations", Kind::InvisibleAnnotations, kAnnotated, true},
    {"RuntimeVisibleParameterAnnotations", Kind::VisibleParameterAnnotations, at(Level::Method), true},
    {"RuntimeInvisibleParameterAnnotations", Kind::InvisibleParameterAnnotations, at(Level::Method), true},
    {"RuntimeVisibleTypeAnnotations", Kind::VisibleTypeAnnotations, kAnnotated | at(Level::Code), true},
    {"RuntimeInvisibleTypeAnnotations", Kind::InvisibleTypeAnnotations, kAnnotated | at(Level::Code), true},
};

// Null for a name without a row. The JVM specification has unknown attributes ignored, so
// checkAttributes passes over them instead of refusing the class.
const KindInfo* kindOf(Text name) {
    for (const KindInfo& k : kKinds) {
        if (name.equals(k.name)) return &k;
    }
    return nullptr;
}

const char* levelName(Level level) {
    switch (level) {
        case Level::Class: return "the class";
        case Level::Field: return "a field";
        case Level::Method: return "a method";
        case Level::Code: return "a Code attribute";
        case Level::RecordComponent: return "a record component";
    }
    return "?";
}

// The constants accepted as static arguments of a bootstrap method.
bool isLoadable(u8 tag) {
    switch (tag) {
        case CONSTANT_Integer:
        case CONSTANT_Float:
        case CONSTANT_Long:
        case CONSTANT_Double:
        case CONSTANT_Class:
        case CONSTANT_String:
        case CONSTANT_MethodHandle:
        case CONSTANT_MethodType:
            return true;
        default:
            return false;
    }
}

// The modifier rules of a class (and of an inner class entry).

}  // namespace

// Checks one attribute list, starting at its count. The method facts are dereferenced only for a
// Code attribute, which the table allows at Level::Method alone; a caller at that level must
// supply them, others may pass null.
void Checker::checkAttributes(Cursor& in, Level level, const MethodFacts* method) {
    const u32 n = in.u2();
    u64 seen = 0;
    for (u32 i = 0; i < n; i++) {
        const Text name = utf8At(in.u2(), "attribute name");
        const u32 length = in.u4();
        // The body is cut out by its announced length before the kind is looked up, so an unknown
        // attribute is passed by simply continuing, and a known one is read through a cursor of
        // its own.
        Cursor body = in.take(length, "attribute");
        const KindInfo* kind = kindOf(name);
        if (kind == nullptr) continue;
        // A ConstantValue in the class's own list, for example, has only the field bit in its
        // mask, so the AND with the class bit gives 0 and it is refused.
        if ((kind->levels & at(level)) == 0) {
            ZString text = Words("attribute") << kind->name;
            text.append(" in ");
            text.append(levelName(level));
            refuse(text);
        }
        // ConstantValue is enumerator 1 and so has bit value 2: the first one sets it in seen, a
        // second one in the same list finds it set and is refused. The mask is local, so each list
        // counts for itself.
        const u64 bit = u64(1) << static_cast<u32>(kind->kind);
        if (kind->once && (seen & bit) != 0) refuse(Words("attribute") << kind->name << " twice");
        seen |= bit;
        checkAttribute(static_cast<i32>(kind->kind), kind->name, body, method);
    }
}

// The kind travels as an i32 because Kind is local to this unit. Each case has to consume exactly
// the bytes its attribute defines, since the expectEnd after the switch compares what was read
// with the announced length.
void Checker::checkAttribute(i32 kindValue, const char* name, Cursor& body, const MethodFacts* method) {
    switch (static_cast<Kind>(kindValue)) {
        case Kind::Code:
            codeSeen = true;
            checkCode(body, *method);
            break;
        case Kind::ConstantValue:
            checkConstantValue(body);
            break;
        case Kind::Deprecated:
        case Kind::Synthetic:
            // Nothing is read, so only an announced length of 0 passes expectEnd.
            break;
        case Kind::Exceptions:
        case Kind::NestMembers:
        case Kind::PermittedSubclasses:
            // These three share one layout, a count followed by that many Class indices; only the
            // name in the message differs.
            checkClassList(body, name);
            if (static_cast<Kind>(kindValue) == Kind::NestMembers) hasNestMembers = true;
            break;
        case Kind::InnerClasses:
            checkInnerClasses(body);
            break;
        case Kind::LineNumberTable:
            checkLineNumbers(body);
            break;
        case Kind::LocalVariableTable:
        case Kind::LocalVariableTypeTable:
            checkLocalVariables(body, static_cast<Kind>(kindValue) == Kind::LocalVariableTypeTable);
            break;
        case Kind::SourceFile:
        case Kind::Signature:
            utf8At(body.u2(), name);
            break;
        case Kind::StackMapTable:
            checkStackMapTable(body);
            break;
        case Kind::SourceDebugExtension:
        case Kind::VisibleTypeAnnotations:
        case Kind::InvisibleTypeAnnotations:
        case Kind::Other:
            // The content is not interpreted; skipping all of it satisfies expectEnd.
            body.skip(body.remaining(), name);
            break;
        case Kind::EnclosingMethod: {
            requireTag(body.u2(), CONSTANT_Class, name);
            const u32 method = body.u2();
            // Index 0 stands for a class not directly enclosed by a method. Otherwise the opening
            // parenthesis of the descriptor tells a method from a field, as both are described by
            // the same kind of constant.
            if (method != 0 && !nameAndTypeAt(method, name).descriptor.startsWith('(')) {
                refuse(Words(name) << "no method");
            }
            break;
        }
        case Kind::BootstrapMethods:
            checkBootstrapMethods(body);
            break;
        case Kind::NestHost:
            requireTag(body.u2(), CONSTANT_Class, name);
            hasNestHost = true;
            break;
        case Kind::Record:
            checkRecord(body);
            break;
        case Kind::MethodParameters: {
            const u32 n = body.u1();
            for (u32 i = 0; i < n; i++) {
                const u32 parameterName = body.u2();
                // A name index of 0 marks a parameter without a name. The flags read after it only
                // move the cursor on.
                if (parameterName != 0) utf8At(parameterName, name);
                body.u2();
            }
            break;
        }
        case Kind::AnnotationDefault:
            checkElementValue(body, 0);
            break;
        case Kind::VisibleAnnotations:
        case Kind::InvisibleAnnotations:
            checkAnnotations(body, 0);
            break;
        case Kind::VisibleParameterAnnotations:
        case Kind::InvisibleParameterAnnotations: {
            const u32 n = body.u1();
            // One annotation list per parameter, each with its own count, which may be 0.
            for (u32 i = 0; i < n; i++) checkAnnotations(body, 0);
            break;
        }
    }
    body.expectEnd(name);
}

// Picks the constant kind from fieldDescriptor, which must already hold the descriptor of the
// field whose attributes are being checked. The pool has no smaller integer constants, so "S" or
// "Z" expects an Integer just as "I" does; "[I" matches no branch and is refused.
void Checker::checkConstantValue(Cursor& body) {
    const u32 index = body.u2();
    const Text& d = fieldDescriptor;
    u8 expected;
    if (d.length == 1 && (d.bytes[0] == 'I' || d.bytes[0] == 'S' || d.bytes[0] == 'C' || d.bytes[0] == 'B' ||
                          d.bytes[0] == 'Z')) {
        expected = CONSTANT_Integer;
    } else if (d.equals("J")) {
        expected = CONSTANT_Long;
    } else if (d.equals("F")) {
        expected = CONSTANT_Float;
    } else if (d.equals("D")) {
        expected = CONSTANT_Double;
    } else if (d.equals("Ljava/lang/String;")) {
        expected = CONSTANT_String;
    } else {
        // The code relies on refuse not returning: expected has no value on this path.
        refuse(ZString("ConstantValue: a field of a type without constants"));
    }
    requireTag(index, expected, "ConstantValue");
}

void Checker::checkClassList(Cursor& body, const char* what) {
    const u32 n = body.u2();
    for (u32 i = 0; i < n; i++) requireTag(body.u2(), CONSTANT_Class, what);
}

void Checker::checkInnerClasses(Cursor& body) {
    const char* what = "InnerClasses";
    const u32 n = body.u2();
    // Holds inner, outer and name index but not the flags, so two entries that differ in their
    // flags alone still count as duplicates.
    std::vector<std::pair<u32, std::pair<u32, u32>>> entries;
    for (u32 i = 0; i < n; i++) {
        const u32 inner = body.u2();
        const u32 outer = body.u2();
        const u32 innerName = body.u2();
        const u32 flags = body.u2();
        requireTag(inner, CONSTANT_Class, what);
        // Outer index 0 is legal for a class that is not a member, such as a local or anonymous
        // one, and name index 0 for an anonymous one; both are therefore tested only when present.
        if (outer != 0) requireTag(outer, CONSTANT_Class, what);
        if (innerName != 0) utf8At(innerName, what);
        if (inner == outer) refuse(Words(what) << "a class that is its own outer class in entry " << i);
        // These two bits are cleared first, so that legalClassModifiers judges the remaining
        // modifiers and neither bit alone makes an entry illegal.
        if (!legalClassModifiers(flags & ~ACC_SUPER_OR_SYNCHRONIZED & ~ACC_MODULE, major)) {
            refuse(Words(what) << "illegal modifiers in entry " << i);
        }
        entries.push_back({inner, {outer, innerName}});
    }
    if (hasDuplicates(entries)) refuse(Words(what) << "one entry twice");
}

void Checker::checkBootstrapMethods(Cursor& body) {
    const char* what = "BootstrapMethods";
    const u32 n = body.u2();
    for (u32 i = 0; i < n; i++) {
        requireTag(body.u2(), CONSTANT_MethodHandle, what);
        const u32 arguments = body.u2();
        for (u32 a = 0; a < arguments; a++) {
            const u32 index = body.u2();
            // The inner call serves as the refusal: a tag that is not loadable cannot be String
            // either, so requireTag fails and words the message.
            if (!isLoadable(tagAt(index))) requireTag(index, CONSTANT_String, what);
        }
    }
    // Set only after the whole table has passed; a class without this attribute leaves the count
    // as it was.
    bootstrapMethodCount = static_cast<i32>(n);
}

void Checker::checkRecord(Cursor& body) {
    const u32 n = body.u2();
    for (u32 i = 0; i < n; i++) {
        const Text name = utf8At(body.u2(), "Record");
        const Text descriptor = utf8At(body.u2(), "Record");
        if (!isFieldName(name.bytes, name.length) || !isFieldDescriptor(descriptor.bytes, descriptor.length)) {
            refuse(Words("Record") << "illegal name or descriptor in component " << i);
        }
        // Each component carries an attribute list of its own. This recursion ends after one step,
        // because Record may stand only at class level, and null is enough for the method because
        // Code is not allowed here.
        checkAttributes(body, Level::RecordComponent, nullptr);
    }
}

void Checker::checkAnnotations(Cursor& in, i32 depth) {
    const u32 n = in.u2();
    for (u32 i = 0; i < n; i++) checkAnnotation(in, depth);
}

// Forms a recursion with checkElementValue. The depth is passed on unchanged here and grows only
// where a value contains another annotation or an array.
void Checker::checkAnnotation(Cursor& in, i32 depth) {
    utf8At(in.u2(), "annotation type");
    const u32 pairs = in.u2();
    for (u32 i = 0; i < pairs; i++) {
        utf8At(in.u2(), "annotation element name");
        checkElementValue(in, depth);
    }
}

// Reads one tag byte and then what that tag calls for. For a default value that is an array of
// annotations, the array is at depth 0, its elements at 1 and the values inside those annotations
// at 2.
void Checker::checkElementValue(Cursor& in, i32 depth) {
    if (depth > kMaxAnnotationNesting) refuse(ZString("annotation: nested too deeply"));
    const char* what = "annotation value";
    const u32 tag = in.u1();
    switch (tag) {
        case 'B':
        case 'C':
        case 'I':
        case 'S':
        case 'Z':
            // Byte, char, short and boolean values are stored as Integer constants, like int.
            requireTag(in.u2(), CONSTANT_Integer, what);
            break;
        case 'D':
            requireTag(in.u2(), CONSTANT_Double, what);
            break;
        case 'F':
            requireTag(in.u2(), CONSTANT_Float, what);
            break;
        case 'J':
            requireTag(in.u2(), CONSTANT_Long, what);
            break;
        case 's':
        case 'c':
            // A string value refers directly to its Utf8 text, not to a String constant; a class
            // value refers to a descriptor, also Utf8.
            utf8At(in.u2(), what);
            break;
        case 'e':
            // An enum value takes two texts, the descriptor of its type and then the name of the
            // constant.
            utf8At(in.u2(), what);
            utf8At(in.u2(), what);
            break;
        case '@':
            checkAnnotation(in, depth + 1);
            break;
        case '[': {
            const u32 n = in.u2();
            // Every element brings its own tag, so the elements are checked independently and
            // nothing here requires them to be of one kind.
            for (u32 i = 0; i < n; i++) checkElementValue(in, depth + 1);
            break;
        }
        default:
            refuse(Words(what) << "unknown tag " << tag);
    }
}

}  // namespace classformat
