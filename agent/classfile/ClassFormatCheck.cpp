// The format check of class files: the structure, the constant pool and the
// members (their attributes are ClassFormatAttributes.cpp, the Code
// attribute ClassFormatCode.cpp).
#include "classfile/ClassFormatCheck.h"

#include <algorithm>
#include <new>
#include <utility>

#include "classfile/ClassFormatChecker.h"
#include "classfile/ClassFormatNames.h"
#include "classfile/ConstantPoolInfo.h"

namespace classformat {

namespace {

// Walks the bytes of a class file once from front to back and refuses them at the first rule they
// break. The walk records where each constant-pool entry lies, then checks the references between
// entries, and then reads the header, fields, methods and class attributes, which look names up
// through that pool table. A Checker holds the shared state and a Cursor bounds the reads. A
// failed rule stores a reason and throws Refusal, which the entry function at the end turns into
// false. The order matters: the version decides which tags and flags are legal, and lookups need a
// filled pool.
constexpr u32 kMagic = 0xCAFEBABE;
constexpr i32 kOldestMajor = 45;
// The count includes the receiver, so a static method may use 255 slots for its parameters and an
// instance method 254.
constexpr i32 kMaxArgumentSlots = 255;

// Gives names for refusal texts only. The default also covers tag 0, which index 0 and the second
// slot of a long or double carry.
const char* tagName(u8 tag) {
    switch (tag) {
        case CONSTANT_Utf8: return "Utf8";
        case CONSTANT_Integer: return "Integer";
        case CONSTANT_Float: return "Float";
        case CONSTANT_Long: return "Long";
        case CONSTANT_Double: return "Double";
        case CONSTANT_Class: return "Class";
        case CONSTANT_String: return "String";
        case CONSTANT_Fieldref: return "Fieldref";
        case CONSTANT_Methodref: return "Methodref";
        case CONSTANT_InterfaceMethodref: return "InterfaceMethodref";
        case CONSTANT_NameAndType: return "NameAndType";
        case CONSTANT_MethodHandle: return "MethodHandle";
        case CONSTANT_MethodType: return "MethodType";
        case CONSTANT_InvokeDynamic: return "InvokeDynamic";
        default: return "no entry";
    }
}

// Adds the three tests as 0 or 1. Public with private gives 2 and is refused by the callers, while
// no flag at all gives 0, which is package access and legal.
bool moreThanOneVisibility(u32 flags) {
    const i32 n = ((flags & ACC_PUBLIC) != 0) + ((flags & ACC_PRIVATE) != 0) + ((flags & ACC_PROTECTED) != 0);
    return n > 1;
}

// Fields of an interface must be public, static and final together, and the enum flag is refused
// there from version 49 on. In a class only two combinations are illegal: several visibilities, or
// final with volatile.
bool legalFieldModifiers(u32 flags, bool inInterface, i32 major) {
    if (inInterface) {
        const u32 required = ACC_PUBLIC | ACC_STATIC | ACC_FINAL;
        if ((flags & required) != required) return false;
        if ((flags & (ACC_PRIVATE | ACC_PROTECTED | ACC_VOLATILE_OR_BRIDGE | ACC_TRANSIENT)) != 0) return false;
        return !(major >= 49 && (flags & ACC_ENUM) != 0);
    }
    if (moreThanOneVisibility(flags)) return false;
    return !((flags & ACC_FINAL) != 0 && (flags & ACC_VOLATILE_OR_BRIDGE) != 0);
}

// The legal flags depend on the version, and for interfaces the rules fall into three ranges: 52
// and later, 49 to 51, and older. The caller leaves out <clinit>, whose flags it normalizes
// itself.
bool legalMethodModifiers(u32 flags, bool inInterface, bool isInitializer, i32 major) {
    const bool isPublic = (flags & ACC_PUBLIC) != 0;
    const bool isPrivate = (flags & ACC_PRIVATE) != 0;
    const bool isProtected = (flags & ACC_PROTECTED) != 0;
    const bool isStatic = (flags & ACC_STATIC) != 0;
    const bool isFinal = (flags & ACC_FINAL) != 0;
    const bool isSynchronized = (flags & ACC_SUPER_OR_SYNCHRONIZED) != 0;
    // This bit means volatile on a field and bridge on a method, so it is read as bridge here.
    const bool isBridge = (flags & ACC_VOLATILE_OR_BRIDGE) != 0;
    const bool isNative = (flags & ACC_NATIVE) != 0;
    const bool isAbstract = (flags & ACC_ABSTRACT) != 0;
    const bool isStrict = (flags & ACC_STRICT) != 0;
    const bool since49 = major >= 49;
    // From version 61 on the strict flag no longer makes an abstract method illegal.
    const bool strictMatters = major < 61;
    if (inInterface) {
        if (major >= 52) {
            // Equal values mean both flags or neither, so exactly one of public and private must
            // be set.
            if (isPublic == isPrivate) return false;
            if (isNative || isProtected || isFinal || isSynchronized) return false;
            // An abstract interface method cannot be private or static. One that is not abstract
            // may be either, which admits default, static and private methods with a body.
            return !(isAbstract && (isPrivate || isStatic || (strictMatters && isStrict)));
        }
        if (since49) {
            return isPublic && !isPrivate && !isProtected && !isStatic && !isFinal && !isSynchronized && !isNative &&
                   isAbstract && !isStrict;
        }
        // Before version 49 fewer flags are looked at: a synchronized or strict interface method
        // passes here but not in the branch above.
        return isPublic && !isStatic && !isFinal && !isNative && isAbstract;
    }
    if (moreThanOneVisibility(flags)) return false;
    if (isInitializer) {
        // A constructor may carry a visibility and flags such as strict or varargs. The bridge bit
        // counts against it only from version 49 on.
        return !(isStatic || isFinal || isSynchronized || isNative || isAbstract || (since49 && isBridge));
    }
    if (isAbstract) {
        return !(isFinal || isNative || isPrivate || isStatic ||
                 (since49 && (isSynchronized || (strictMatters && isStrict))));
    }
    return true;
}

}  // namespace

// The modifier rules of a class (and of an inner class entry).
bool legalClassModifiers(u32 flags, i32 major) {
    const bool isInterface = (flags & ACC_INTERFACE) != 0;
    // Interfaces of old class files count as abstract, as the JVM takes them.
    const bool isAbstract = (flags & ACC_ABSTRACT) != 0 || (isInterface && major < 50);
    const bool isFinal = (flags & ACC_FINAL) != 0;
    const bool since49 = major >= 49;
    if (isAbstract && isFinal) return false;
    // Only bites from version 50 on, because older interfaces were made abstract above. For the
    // same reason an old interface that is final fails the test before this one.
    if (isInterface && !isAbstract) return false;
    if (isInterface && since49 && (flags & (ACC_SUPER_OR_SYNCHRONIZED | ACC_ENUM)) != 0) return false;
    if (!isInterface && since49 && (flags & ACC_ANNOTATION) != 0) return false;
    return true;
}

bool Text::equals(const char* literal) const { return equalsText(bytes, length, literal); }

// Words("field") starts the text "field: ", and the << calls extend it. The result converts to a
// ZString, so a whole chain can be passed straight to refuse.
Words::Words(const char* what) : text(what) { text.append(": "); }

Words& Words::operator<<(const char* words) {
    text.append(words);
    return *this;
}

Words& Words::operator<<(i64 number) {
    text.append(static_cast<long long>(number));
    return *this;
}

// --- reading ------------------------------------------------------------------

u32 Cursor::u1() {
    // refuse does not return, so the read below happens only with pos inside the limit. The
    // multi-byte reads rely on the same order.
    if (pos >= limit) checker.refuse(Words("truncated") << "a byte is missing at offset " << pos);
    return checker.bytes[pos++];
}

u32 Cursor::u2() {
    // Compares the distance to the limit instead of computing pos + 2, which could overflow near
    // the largest i32.
    if (limit - pos < 2) checker.refuse(Words("truncated") << "two bytes are missing at offset " << pos);
    const u32 v = checker.u2At(pos);
    pos += 2;
    return v;
}

u32 Cursor::u4() {
    if (limit - pos < 4) checker.refuse(Words("truncated") << "four bytes are missing at offset " << pos);
    // Joins two big-endian halves: 0xCAFE and 0xBABE give 0xCAFEBABE.
    const u32 v = checker.u2At(pos) << 16 | checker.u2At(pos + 2);
    pos += 4;
    return v;
}

// The count is an i64 so that a u32 length from the file keeps its value. 0xFFFFFFFF arrives as
// 4294967295 and fails against remaining(), where an i32 would have become -1. After the test the
// count fits an i32, which makes the cast below exact.
void Cursor::skip(i64 n, const char* what) {
    if (n < 0 || n > remaining()) {
        checker.refuse(Words(what) << "needs " << n << " bytes at offset " << pos << ", " << remaining()
                                    << " are left");
    }
    pos += static_cast<i32>(n);
}

// With pos 100 and n 8 the new cursor covers 100 to 108 and this one continues at 108. Since skip
// refuses first, the part never reaches beyond the limit of the whole.
Cursor Cursor::take(i64 n, const char* what) {
    const i32 start = pos;
    skip(n, what);
    return Cursor(checker, start, pos);
}

// Reads and skips stop at the limit, so a difference here means unread bytes: the announced length
// was larger than the content.
void Cursor::expectEnd(const char* what) const {
    if (pos != limit) {
        checker.refuse(Words(what) << "its length says " << (limit - pos) << " bytes more than its content");
    }
}

// The reason goes into the checker before the throw, because the text may belong to a temporary
// Words that is gone once the exception unwinds.
void Checker::refuse(const ZString& text) {
    reason = text;
    throw Refusal();
}

// --- the constant pool ----------------------------------------------------------

void Checker::requireTag(u32 index, u8 tag, const char* what) {
    if (index == 0 || index >= poolCount) {
        refuse(Words(what) << "constant-pool index " << index << " is outside the pool (count " << poolCount << ")");
    }
    if (tags[index] != tag) {
        refuse(Words(what) << "constant-pool index " << index << " is " << tagName(tags[index]) << ", not "
                           << tagName(tag));
    }
}

Text Checker::utf8At(u32 index, const char* what) {
    requireTag(index, CONSTANT_Utf8, what);
    const i32 body = bodies[index];
    // The body starts with the two-byte length, and the text follows it. readPool has already made
    // sure that this many bytes are there. The Text points into the class file and must not
    // outlive those bytes.
    return Text{bytes + body + 2, static_cast<i32>(u2At(body))};
}

Text Checker::classNameAt(u32 index, const char* what) {
    requireTag(index, CONSTANT_Class, what);
    // Takes two steps, each checked: the Class entry holds the index of a Utf8 entry, which holds
    // the name.
    return utf8At(u2At(bodies[index]), what);
}

NameAndType Checker::nameAndTypeAt(u32 index, const char* what) {
    requireTag(index, CONSTANT_NameAndType, what);
    const i32 body = bodies[index];
    return NameAndType{utf8At(u2At(body), what), utf8At(u2At(body + 2), what)};
}

NameAndType Checker::memberAt(u32 index, const char* what) {
    const u8 tag = tagAt(index);
    if (tag != CONSTANT_Fieldref && tag != CONSTANT_Methodref && tag != CONSTANT_InterfaceMethodref) {
        // Here the tag is none of the three, or 0 for an index outside the pool, so this call
        // cannot succeed. It is made for its refusal text.
        requireTag(index, CONSTANT_Methodref, what);
    }
    // The first two bytes of the body are the class index, which is passed over and not checked
    // here.
    return nameAndTypeAt(u2At(bodies[index] + 2), what);
}

// Finds the extent of each entry and fills tags and bodies. Indexes inside the entries are left
// alone, because an entry may refer to a later one that has not been read yet.
void Checker::readPool(Cursor& in) {
    poolCount = in.u2();
    // The count includes the unused index 0, so an empty pool has count 1 and 0 is impossible.
    if (poolCount == 0) refuse(ZString("constant pool: count 0"));
    tags.assign(poolCount, 0);
    bodies.assign(poolCount, 0);
    for (u32 i = 1; i < poolCount; i++) {
        const u8 tag = static_cast<u8>(in.u1());
        tags[i] = tag;
        // The position just after the tag. For a Utf8 entry that is its length field, not its
        // text.
        bodies[i] = in.pos;
        switch (tag) {
            case CONSTANT_Utf8: {
                const u32 n = in.u2();
                in.skip(n, "Utf8 constant");
                if (!isModifiedUtf8(bytes + bodies[i] + 2, static_cast<i32>(n), major)) {
                    refuse(Words("constant pool") << "entry " << i << " is no modified UTF-8");
                }
                break;
            }
            case CONSTANT_Integer:
            case CONSTANT_Float:
                in.skip(4, "constant");
                break;
            case CONSTANT_Long:
            case CONSTANT_Double:
                in.skip(8, "constant");
                // A long or double takes two indexes. At entry 5 of a pool with count 6 the second
                // slot would be index 6, which is outside, so the pool is refused.
                if (i + 1 >= poolCount) {
                    refuse(Words("constant pool") << "the two slots of entry " << i << " end past the pool");
                }
                // Steps over the second slot, which keeps tag 0 so that no reference to it passes
                // requireTag.
                i++;
                break;
            case CONSTANT_Class:
            case CONSTANT_String:
                in.skip(2, "constant");
                break;
            case CONSTANT_Fieldref:
            case CONSTANT_Methodref:
            case CONSTANT_InterfaceMethodref:
            case CONSTANT_NameAndType:
                in.skip(4, "constant");
                break;
            case CONSTANT_MethodHandle:
            case CONSTANT_MethodType:
            case CONSTANT_InvokeDynamic:
                if (major < 51) refuse(Words("constant pool") << "entry " << i << " needs version 51 or later");
                // A MethodHandle has a one-byte kind and a two-byte index, a MethodType one index,
                // and an InvokeDynamic two.
                in.skip(tag == CONSTANT_MethodHandle ? 3 : tag == CONSTANT_MethodType ? 2 : 4, "constant");
                break;
            default:
                refuse(Words("constant pool") << "entry " << i << " has the unknown or unsupported tag " << tag);
        }
    }
}

// Runs after readPool has filled the whole table, so forward and backward references are checked
// alike.
void Checker::checkPoolReferences() {
    for (u32 i = 1; i < poolCount; i++) checkPoolEntry(i);
}

// Entries need not check the content of what they point to, only its tag and what their own kind
// demands. The target gets its own turn in the same loop: a Fieldref relies on the NameAndType
// case for a legal name and descriptor.
void Checker::checkPoolEntry(u32 i) {
    const i32 body = bodies[i];
    switch (tags[i]) {
        case CONSTANT_Class: {
            const Text name = utf8At(u2At(body), "Class constant");
            if (!isClassOrArrayName(name.bytes, name.length)) refuse(Words("Class constant") << "illegal name at " << i);
            break;
        }
        case CONSTANT_String:
            utf8At(u2At(body), "String constant");
            break;
        case CONSTANT_Fieldref:
        case CONSTANT_Methodref:
        case CONSTANT_InterfaceMethodref: {
            const char* what = tagName(tags[i]);
            requireTag(u2At(body), CONSTANT_Class, what);
            const NameAndType nt = nameAndTypeAt(u2At(body + 2), what);
            const bool isMethod = nt.descriptor.startsWith('(');
            // A descriptor that opens with a parenthesis belongs to a method. A Fieldref with
            // "()V" compares true with false and is refused, and so is a Methodref with "I".
            if (isMethod != (tags[i] != CONSTANT_Fieldref)) {
                refuse(Words(what) << "a descriptor of the wrong kind at " << i);
            }
            // Of the names in angle brackets only <init> can be referred to, and only by a
            // Methodref. <clinit> is refused, and so is <init> in an InterfaceMethodref.
            if (isMethod && nt.name.startsWith('<') && (tags[i] != CONSTANT_Methodref || !nt.name.equals("<init>"))) {
                refuse(Words(what) << "a special method name at " << i);
            }
            break;
        }
        case CONSTANT_NameAndType: {
            const Text name = utf8At(u2At(body), "NameAndType constant");
            const Text descriptor = utf8At(u2At(body + 2), "NameAndType constant");
            bool legal;
            if (descriptor.startsWith('(')) {
                // A negative slot count marks an illegal descriptor. It is tested before
                // returnsVoid, which therefore sees only descriptors that parsed.
                legal = isMethodName(name.bytes, name.length) &&
                        parameterSlots(descriptor.bytes, descriptor.length) >= 0 &&
                        (!name.startsWith('<') || returnsVoid(descriptor.bytes, descriptor.length));
            } else {
                legal = isFieldName(name.bytes, name.length) && isFieldDescriptor(descriptor.bytes, descriptor.length);
            }
            if (!legal) refuse(Words("NameAndType constant") << "illegal name or descriptor at " << i);
            break;
        }
        case CONSTANT_MethodHandle:
            checkMethodHandle(i);
            break;
        case CONSTANT_MethodType: {
            const Text descriptor = utf8At(u2At(body), "MethodType constant");
            if (parameterSlots(descriptor.bytes, descriptor.length) < 0) {
                refuse(Words("MethodType constant") << "illegal descriptor at " << i);
            }
            break;
        }
        case CONSTANT_InvokeDynamic: {
            // Only the highest index is kept, because the BootstrapMethods attribute stands at the
            // end of the class. checkClass compares the two when that attribute has been read.
            highestBootstrapIndex = std::max(highestBootstrapIndex, static_cast<i32>(u2At(body)));
            const NameAndType nt = nameAndTypeAt(u2At(body + 2), "InvokeDynamic constant");
            if (!nt.descriptor.startsWith('(') || nt.name.startsWith('<')) {
                refuse(Words("InvokeDynamic constant") << "no method name and type at " << i);
            }
            break;
        }
        // Utf8 and the numeric constants refer to nothing, and the empty slots have tag 0.
        default:
            break;
    }
}

// Kinds 1 to 4 need a field and 5 to 9 a method. The kind can be read directly because readPool
// has already stepped over the three bytes of this entry.
void Checker::checkMethodHandle(u32 i) {
    const u32 kind = bytes[bodies[i]];
    const u32 reference = u2At(bodies[i] + 1);
    const char* what = "MethodHandle constant";
    if (kind < 1 || kind > 9) refuse(Words(what) << "reference kind " << kind << " at " << i);
    const u8 tag = tagAt(reference);
    // The member kind each reference kind needs; invokeStatic and
    // invokeSpecial may name interface methods from version 52 on.
    const u8 needed = kind <= 4 ? CONSTANT_Fieldref : kind == 9 ? CONSTANT_InterfaceMethodref : CONSTANT_Methodref;
    // tagAt gives 0 for an index outside the pool, so a bad index is never excused here and still
    // goes through requireTag.
    const bool interfaceToo = (kind == 6 || kind == 7) && major >= 52 && tag == CONSTANT_InterfaceMethodref;
    if (!interfaceToo) requireTag(reference, needed, what);
    if (kind >= 5) {
        const Text name = memberAt(reference, what).name;
        const bool isInit = name.equals("<init>");
        // Kind 8 creates an object and must name <init>. The other method kinds may not name a
        // special method.
        if (kind == 8 ? !isInit : name.startsWith('<')) refuse(Words(what) << "the wrong method name at " << i);
    }
}

// --- the class and its members ---------------------------------------------------

void Checker::checkHeader(Cursor& in) {
    accessFlags = static_cast<i32>(in.u2());
    const u32 flags = static_cast<u32>(accessFlags);
    if ((flags & ACC_MODULE) != 0) refuse(ZString("access flags: a module, not a class"));
    isInterface = (flags & ACC_INTERFACE) != 0;
    if (!legalClassModifiers(flags, major)) refuse(Words("access flags") << "illegal class modifiers " << flags);
    const Text thisName = classNameAt(in.u2(), "this_class");
    // A Class constant may hold an array name such as "[I", which is legal in the pool but not as
    // this class, its super class or an interface.
    if (thisName.startsWith('[')) refuse(ZString("this_class: an array class"));
    const u32 superClass = in.u2();
    // Index 0 means no super class, which only java/lang/Object may have. It has to be tested
    // before classNameAt, which refuses index 0.
    if (superClass == 0) {
        if (!thisName.equals("java/lang/Object")) refuse(ZString("super_class: none, and the class is not Object"));
    } else {
        const Text superName = classNameAt(superClass, "super_class");
        if (superName.startsWith('[')) refuse(ZString("super_class: an array class"));
        if (isInterface && !superName.equals("java/lang/Object")) {
            refuse(ZString("super_class: an interface whose super class is not Object"));
        }
    }
    const u32 n = in.u2();
    std::vector<std::string_view> names;
    for (u32 i = 0; i < n; i++) {
        const Text name = classNameAt(in.u2(), "interfaces");
        if (name.startsWith('[')) refuse(ZString("interfaces: an array class"));
        // Names are compared and not indexes, since two different Class entries can hold the same
        // name.
        names.push_back(name.view());
    }
    if (hasDuplicates(names)) refuse(ZString("interfaces: one interface twice"));
}

// The position in the field list is used in the refusals, counted from 0. Duplicates are looked
// for after the loop, because the test sorts the list.
void Checker::checkFields(Cursor& in) {
    const u32 n = in.u2();
    std::vector<std::pair<std::string_view, std::string_view>> members;
    for (u32 i = 0; i < n; i++) {
        const u32 flags = in.u2();
        const Text name = utf8At(in.u2(), "field name");
        const Text descriptor = utf8At(in.u2(), "field descriptor");
        if (!isFieldName(name.bytes, name.length)) refuse(Words("field") << "illegal name in field " << i);
        if (!isFieldDescriptor(descriptor.bytes, descriptor.length)) {
            refuse(Words("field") << "illegal descriptor in field " << i);
        }
        if (!legalFieldModifiers(flags, isInterface, major)) refuse(Words("field") << "illegal modifiers in field " << i);
        members.emplace_back(name.view(), descriptor.view());
        // Has to be set before the attributes are read, because a ConstantValue is checked against
        // the type of its field.
        fieldDescriptor = descriptor;
        checkAttributes(in, Level::Field, nullptr);
    }
    if (hasDuplicates(members)) refuse(ZString("fields: one name and descriptor twice"));
}

void Checker::checkMethods(Cursor& in) {
    const u32 n = in.u2();
    std::vector<std::pair<std::string_view, std::string_view>> members;
    for (u32 i = 0; i < n; i++) {
        // Not const, because the flags of <clinit> are replaced below, and the later tests must
        // use the replaced ones.
        u32 flags = in.u2();
        MethodFacts method;
        method.name = utf8At(in.u2(), "method name");
        method.descriptor = utf8At(in.u2(), "method descriptor");
        const Text& name = method.name;
        const Text& descriptor = method.descriptor;
        const i32 slots = parameterSlots(descriptor.bytes, descriptor.length);
        if (!isMethodName(name.bytes, name.length)) refuse(Words("method") << "illegal name in method " << i);
        if (slots < 0) refuse(Words("method") << "illegal descriptor in method " << i);
        if (name.startsWith('<') && !returnsVoid(descriptor.bytes, descriptor.length)) {
            refuse(Words("method") << "a special method that returns a value in method " << i);
        }
        if (name.equals("<clinit>")) {
            // The JVM takes only the static flag of a class initializer.
            if (major >= 51 && (flags & ACC_STATIC) == 0) refuse(Words("method") << "<clinit> not static in method " << i);
            // Other flags are dropped and static is forced, even for a class older than 51 that
            // left it out. A <clinit> marked native or abstract therefore still needs a Code
            // attribute.
            flags = ACC_STATIC | (flags & ACC_STRICT);
        } else {
            const bool isInit = name.equals("<init>");
            if (isInit && isInterface) refuse(Words("method") << "<init> in an interface in method " << i);
            if (!legalMethodModifiers(flags, isInterface, isInit, major)) {
                refuse(Words("method") << "illegal modifiers in method " << i);
            }
        }
        method.isStatic = (flags & ACC_STATIC) != 0;
        // An instance method has its receiver in one more slot. With the descriptor "(IJ)V" the
        // int takes one and the long two, so a static method has 3 and an instance method 4.
        method.argumentSlots = slots + (method.isStatic ? 0 : 1);
        if (method.argumentSlots > kMaxArgumentSlots) refuse(Words("method") << "too many arguments in method " << i);
        members.emplace_back(name.view(), descriptor.view());
        // The facts of the method must be complete by now, since its Code attribute is checked
        // against them.
        const bool hasCode = checkAttributesOfMethod(in, method);
        const bool needsCode = (flags & (ACC_NATIVE | ACC_ABSTRACT)) == 0;
        // Code must be present exactly when the method is neither native nor abstract, so both a
        // missing and a surplus one are refused.
        if (hasCode != needsCode) {
            refuse(Words("method") << (needsCode ? "no Code attribute in method " : "a Code attribute in method ") << i);
        }
    }
    if (hasDuplicates(members)) refuse(ZString("methods: one name and descriptor twice"));
}

bool Checker::checkAttributesOfMethod(Cursor& in, const MethodFacts& method) {
    // Cleared for each method, otherwise the Code attribute of an earlier method would count for
    // this one.
    codeSeen = false;
    checkAttributes(in, Level::Method, &method);
    return codeSeen;
}

// --- the whole class ---------------------------------------------------------------

void Checker::checkClass() {
    Cursor in(*this, 0, size);
    if (in.u4() != kMagic) refuse(ZString("no class file: the magic number is missing"));
    // The minor version is read only to move past it.
    in.u2();
    // Must be known before the pool is read, because it decides which UTF-8 forms and which tags
    // are legal.
    major = static_cast<i32>(in.u2());
    if (major < kOldestMajor) refuse(Words("version") << "major version " << major);
    readPool(in);
    checkPoolReferences();
    checkHeader(in);
    checkFields(in);
    checkMethods(in);
    checkAttributes(in, Level::Class, nullptr);
    // The attributes of the class end the file, so the cursor must now stand exactly at size.
    if (in.pos != size) refuse(Words("class file") << "bytes after its end: " << size - in.pos);
    // Both numbers start at -1. Without InvokeDynamic constants nothing is required. With highest
    // index 2, three bootstrap methods suffice and two do not, and a missing attribute leaves -1,
    // which fails even for index 0.
    if (highestBootstrapIndex >= 0 && highestBootstrapIndex >= bootstrapMethodCount) {
        refuse(ZString("BootstrapMethods: missing or too short for the InvokeDynamic constants"));
    }
    // Tested after the class attributes have been read, because the two may come in either order.
    if (hasNestHost && hasNestMembers) refuse(ZString("NestHost and NestMembers together"));
}

}  // namespace classformat

bool checkClassFormat(const u8* bytes, i32 size, ZString* reason) {
    // Size 0 is let through here and refused by the first read as truncated.
    if (bytes == nullptr || size < 0) {
        if (reason != nullptr) *reason = ZString("no bytes");
        return false;
    }
    // Stands outside the try block so that its reason can still be read in the handler.
    classformat::Checker checker(bytes, size);
    try {
        checker.checkClass();
        return true;
    } catch (const classformat::Refusal&) {
        if (reason != nullptr) *reason = checker.reason;
        return false;
    } catch (const std::bad_alloc&) {
        if (reason != nullptr) *reason = ZString("out of memory while checking the class");
        return false;
    }
}
