/*
 * Decodes annotation bodies straight from the raw attribute bytes, both to search by annotation
 * type and to read the probe annotations of a class or callback method. Each entry point copies
 * the body, reads it through a DataInput and takes the type index of one annotation at a time. It
 * then either hands the stream to a value reader or skips the pairs. The format has no length per
 * annotation, so every path must consume exactly one annotation body, or the next type index is
 * read from the wrong place.
 */
#include "classfile/Annotations.h"

#include "classfile/AnnotationsAttribute.h"
#include "classfile/AttributeNames.h"
#include "classfile/CallbackParameter.h"
#include "classfile/ClassFile.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/ConstantIntInfo.h"
#include "classfile/DataInput.h"
#include "classfile/MethodInfo.h"
#include "classfile/ParameterAnnotationsAttribute.h"
#include "foundation/CommonUtils.h"

namespace {
// The unit name and the LINE_ numbers go to the class-file checks together with the condition, and
// tell one failed check from another.
constexpr const char* UNIT = "Annotations";
constexpr i32 LINE_PAIR_COUNT = 121;
constexpr i32 LINE_VALUE_NAME = 122;
constexpr i32 LINE_VALUE_TAG = 123;
constexpr i32 LINE_ELEMENT_TAG = 130;
constexpr i32 LINE_LIST_NULL = 170;
constexpr i32 LINE_TOO_MANY_PARAMETERS = 175;
constexpr i32 LINE_OUTPUT_NULL = 210;

// The element_value tags that the code names. The string and int tags matter only to the value
// readers; skipElementValue handles them in its default case.
constexpr i32 TAG_ENUM = 'e';
constexpr i32 TAG_CLASS = 'c';
constexpr i32 TAG_ANNOTATION = '@';
constexpr i32 TAG_ARRAY = '[';
constexpr i32 TAG_STRING = 's';
constexpr i32 TAG_INT = 'I';

// Annotation types are compared as the pool stores them, in descriptor form with slashes, a
// leading L and a closing semicolon.
const char* const METHOD_PATTERN = "Lcom/zorvane/probes/MethodPattern;";
const char* const INSTANCE_OF = "Lcom/zorvane/probes/InstanceOf;";
const char* const RETRANSFORM_IF_INSTANCE_OF = "Lcom/zorvane/probes/RetransformIfInstanceOf;";
const char* const DISCARD_THROWN_EXCEPTION = "Lcom/zorvane/probes/DiscardThrownException;";
const char* const PARAM = "Lcom/zorvane/probes/Param;";
const char* const OUT = "Lcom/zorvane/probes/Out;";

// The parameter annotations other than Param and Out, in the order they are
// tested, with the kind each gives.
struct ParameterAnnotation {
    // Compared for equality with the annotation's type text, without wildcards.
    const char* descriptor;
    // A CallbackParameterKind value, passed to setKind.
    i32 kind;
};
// Param and Out are absent because they need more than a kind: Param carries an index and Out only
// sets a flag. An annotation that is neither here nor one of those two has no effect on the
// parameter.
const ParameterAnnotation PARAMETER_ANNOTATIONS[] = {
    {"Lcom/zorvane/probes/OnEnterResult;", CALLBACK_ON_ENTER_RESULT},
    {"Lcom/zorvane/probes/MethodTimeMs;", CALLBACK_METHOD_TIME_MS},
    {"Lcom/zorvane/probes/Params;", CALLBACK_PARAMS},
    {"Lcom/zorvane/probes/ReturnValue;", CALLBACK_RETURN_VALUE},
    {"Lcom/zorvane/probes/This;", CALLBACK_THIS},
    {"Lcom/zorvane/probes/ThrownException;", CALLBACK_THROWN_EXCEPTION},
    {"Lcom/zorvane/probes/MethodName;", CALLBACK_METHOD_NAME},
    {"Lcom/zorvane/probes/MethodSignature;", CALLBACK_METHOD_SIGNATURE},
    {"Lcom/zorvane/probes/MethodParameterTypes;", CALLBACK_METHOD_PARAMETER_TYPES},
    {"Lcom/zorvane/probes/ClassRef;", CALLBACK_CLASS_REF},
};

// A reader over a copy of a raw attribute's body. An empty body is the
// vector's own failure.
ZVector<unsigned char> bodyOf(const RawAttribute& attribute) {
    ZVector<unsigned char> body(attribute.getLength());
    for (i32 i = 0; i < attribute.getLength(); i++) {
        body.add(attribute.getInfo()[i]);
    }
    return body;
}

// The single pair "value" with the given tag of a probe annotation.
void readValueHeader(DataInput& in, const ConstantPool& pool, i32 tag) {
    // The three checks read in file order: u2 pair count, u2 name index, u1 tag. Afterwards the
    // stream stands on the value itself. For Param with the value 2 the body is count 1, the index
    // of "value", the tag 'I', and then the index of an Integer entry holding 2.
    classFileCheck(in.readUnsignedShort() == 1, UNIT, LINE_PAIR_COUNT);
    classFileCheck(ConstantPoolInfo::utf8At(pool, in.readUnsignedShort()).equals("value"), UNIT, LINE_VALUE_NAME);
    classFileCheck(in.readUnsignedByte() == tag, UNIT, LINE_VALUE_TAG);
}

// A kind found on a parameter: the first one counts, a second one makes the
// parameter ambiguous.
void setKind(CallbackParameter& p, i32 kind) {
    // Once ambiguous, a parameter stays so, since the kind is no longer CALLBACK_NONE. The same
    // annotation kind given twice is ambiguous too.
    p.kind = p.kind == CALLBACK_NONE ? kind : CALLBACK_AMBIGUOUS;
}
}

// Moves the stream past one value without interpreting it. The size follows from the tag alone,
// and arrays and nested annotations recurse, here and through skipAnnotationBody, until plain
// values are reached.
void skipElementValue(i32 tag, DataInput& in) {
    switch (tag) {
        case TAG_ENUM:
            // An enum value is two pool indices, one for its type and one for the constant's name.
            in.readUnsignedShort();
            in.readUnsignedShort();
            break;
        case TAG_CLASS:
            in.readUnsignedShort();
            break;
        case TAG_ANNOTATION:
            // The nested annotation's type index has to go first, because skipAnnotationBody
            // starts at the pair count.
            in.readUnsignedShort();
            skipAnnotationBody(in);
            break;
        case TAG_ARRAY: {
            i32 n = in.readUnsignedShort();
            for (i32 i = 0; i < n; i++) {
                // Each array element carries its own tag. An empty array ends after its count.
                skipElementValue(in.readUnsignedByte(), in);
            }
            break;
        }
        default:
            // The remaining tags, among them 's' and 'I', hold a single u2 pool index.
            in.readUnsignedShort();
            break;
    }
}

// Each pair is a u2 name index, a u1 tag and the value. An annotation without elements is just the
// count 0, so only two bytes are consumed.
void skipAnnotationBody(DataInput& in) {
    i32 pairs = in.readUnsignedShort();
    for (i32 i = 0; i < pairs; i++) {
        in.readUnsignedShort();
        skipElementValue(in.readUnsignedByte(), in);
    }
}

bool AnnotationsAttribute::containsAnnotation(const ZString& pattern, const ConstantPool& pool) const {
    ZVector<unsigned char> body = bodyOf(*this);
    DataInput in(&body);
    i32 n = in.readUnsignedShort();
    for (i32 i = 0; i < n; i++) {
        const ZString& type = ConstantPoolInfo::utf8At(pool, in.readUnsignedShort());
        if (wildcardMatch(pattern, type)) {
            // Leaving the rest of the body unread does no harm, as the stream runs over a local
            // copy.
            return true;
        }
        // Passes over the pairs of the annotation that did not match, so that the next read gets a
        // type index.
        skipAnnotationBody(in);
    }
    return false;
}

bool hasAnnotationInAttributes(const ZString& pattern, const ZVector<AttributeInfo*>& attributes,
                               const ConstantPool& pool) {
    // An empty pattern means no restriction, so it holds even for an empty attribute list.
    if (pattern.length == 0) {
        return true;
    }
    const AttributeNames& names = AttributeNames::get();
    for (i32 i = 0; i < attributes.size; i++) {
        AttributeInfo* a = attributes[i];
        if (a->hasName(pool, names.runtimeVisibleAnnotations) || a->hasName(pool, names.runtimeInvisibleAnnotations)) {
            // The cast relies on AttributeInfoReader, which makes an AnnotationsAttribute for both
            // of these names. A miss does not end the loop, since the list may hold both a visible
            // and an invisible attribute.
            if (static_cast<AnnotationsAttribute*>(a)->containsAnnotation(pattern, pool)) {
                return true;
            }
        }
    }
    return false;
}

// Looks at the attributes of the class itself, not at those of its methods or fields.
bool ClassFile::hasAnnotation(const ZString& pattern) {
    return hasAnnotationInAttributes(pattern, attributes, constantPool);
}

bool MethodInfo::hasAnnotation(const ZString& pattern) const {
    return hasAnnotationInAttributes(pattern, attributes, *pool);
}

// An empty array adds nothing. Texts already in the list stay, so several annotations can feed one
// list.
void readStringArrayValue(DataInput& in, const ConstantPool& pool, ZVector<ZString>& list) {
    readValueHeader(in, pool, TAG_ARRAY);
    i32 n = in.readUnsignedShort();
    for (i32 i = 0; i < n; i++) {
        // The tag is checked for each element, because the array header says nothing about the
        // type of its elements.
        classFileCheck(in.readUnsignedByte() == TAG_STRING, UNIT, LINE_ELEMENT_TAG);
        list.add(ConstantPoolInfo::utf8At(pool, in.readUnsignedShort()));
    }
}

// Hands on the reference that utf8At gives instead of a copy, so a caller that wants to keep the
// text beyond later changes to the pool must copy it.
const ZString& readStringValue(DataInput& in, const ConstantPool& pool) {
    readValueHeader(in, pool, TAG_STRING);
    return ConstantPoolInfo::utf8At(pool, in.readUnsignedShort());
}

i32 readIntValue(DataInput& in, const ConstantPool& pool) {
    readValueHeader(in, pool, TAG_INT);
    // Asking entryAt for a CONSTANT_Integer entry is what the cast rests on.
    return static_cast<ConstantIntInfo*>(ConstantPoolInfo::entryAt(pool, in.readUnsignedShort(), CONSTANT_Integer))
        ->getValue();
}

// Fills the four outputs from the class's invisible annotations; visible ones are not consulted.
// An output whose annotation is absent keeps its old value, so the caller must set defaults first.
// The two lists are appended to, while a repeated InstanceOf overwrites the earlier one. Its class
// name is turned into the slash form used in class files, so "a.b.C" becomes "a/b/C".
void ClassFile::readProbeClassAnnotations(ZVector<ZString>* methodPatterns, ZString* instanceOf,
                                          ZVector<ZString>* retransformPatterns, bool* discardThrownException) {
    classFileCheckNotNull(methodPatterns, UNIT, LINE_OUTPUT_NULL);
    classFileCheckNotNull(instanceOf, UNIT, LINE_OUTPUT_NULL);
    classFileCheckNotNull(retransformPatterns, UNIT, LINE_OUTPUT_NULL);
    classFileCheckNotNull(discardThrownException, UNIT, LINE_OUTPUT_NULL);
    AttributeInfo* a = AttributeInfo::find(attributes, constantPool, AttributeNames::get().runtimeInvisibleAnnotations);
    if (a == nullptr) {
        return;
    }
    ZVector<unsigned char> body = bodyOf(*static_cast<AnnotationsAttribute*>(a));
    DataInput in(&body);
    i32 n = in.readUnsignedShort();
    for (i32 i = 0; i < n; i++) {
        const ZString& type = ConstantPoolInfo::utf8At(constantPool, in.readUnsignedShort());
        if (type.equals(METHOD_PATTERN)) {
            readStringArrayValue(in, constantPool, *methodPatterns);
        } else if (type.equals(INSTANCE_OF)) {
            *instanceOf = readStringValue(in, constantPool).replace(ZString("."), ZString("/"));
        } else if (type.equals(RETRANSFORM_IF_INSTANCE_OF)) {
            readStringArrayValue(in, constantPool, *retransformPatterns);
        } else if (type.equals(DISCARD_THROWN_EXCEPTION)) {
            // The annotation's presence is the whole message, but its body must still be consumed.
            skipAnnotationBody(in);
            *discardThrownException = true;
        } else {
            skipAnnotationBody(in);
        }
    }
}

// Appends one entry per parameter in declaration order. The types come from the method's
// descriptor; the annotations, if there are any, are matched to them by position.
void MethodInfo::getCallbackParameters(ZVector<CallbackParameter>* list) const {
    classFileCheckNotNull(list, UNIT, LINE_LIST_NULL);
    ZVector<ZString> types;
    getParameterTypes(types);
    AttributeInfo* a = AttributeInfo::find(attributes, *pool, AttributeNames::get().runtimeInvisibleParameterAnnotations);
    if (a != nullptr) {
        static_cast<ParameterAnnotationsAttribute*>(a)->readCallbackParameters(*pool, types, list);
        return;
    }
    // Without the attribute no parameter is annotated, so each entry keeps the defaults:
    // CALLBACK_NONE, index -1, not out.
    for (i32 i = 0; i < types.size; i++) {
        CallbackParameter p;
        p.type = types[i];
        list->add(p);
    }
}

void ParameterAnnotationsAttribute::readCallbackParameters(const ConstantPool& pool, const ZVector<ZString>& types,
                                                           ZVector<CallbackParameter>* list) const {
    classFileCheckNotNull(list, UNIT, LINE_LIST_NULL);
    ZVector<unsigned char> body = bodyOf(*this);
    DataInput in(&body);
    // The parameter count is a single byte, unlike the u2 counts elsewhere in annotation
    // attributes.
    i32 parameters = in.readUnsignedByte();
    // A valid probe class describes exactly the parameters of its callback.
    classFileCheck(parameters <= types.size, UNIT, LINE_TOO_MANY_PARAMETERS);
    for (i32 i = 0; i < parameters; i++) {
        CallbackParameter p;
        p.type = types[i];
        i32 annotations = in.readUnsignedShort();
        for (i32 k = 0; k < annotations; k++) {
            const ZString& type = ConstantPoolInfo::utf8At(pool, in.readUnsignedShort());
            if (type.equals(PARAM)) {
                // The value is read even when it will be dropped, since reading it also moves the
                // stream past the annotation.
                i32 index = readIntValue(in, pool);
                // This test must come before setKind, which changes the kind. The index stays with
                // the first kind found: This followed by Param 3 gives an ambiguous parameter with
                // index -1, and Param 0 followed by Param 1 an ambiguous one with index 0.
                if (p.kind == CALLBACK_NONE) {
                    p.index = index;
                }
                setKind(p, CALLBACK_PARAM);
                continue;
            }
            // From here on only the type matters, so the body is skipped once for all remaining
            // cases, known or not.
            skipAnnotationBody(in);
            // Out leaves the kind alone and can therefore accompany Param or another kind without
            // making the parameter ambiguous.
            if (type.equals(OUT)) {
                p.out = true;
                continue;
            }
            for (const ParameterAnnotation& known : PARAMETER_ANNOTATIONS) {
                if (type.equals(known.descriptor)) {
                    setKind(p, known.kind);
                    break;
                }
            }
        }
        list->add(p);
    }
}
