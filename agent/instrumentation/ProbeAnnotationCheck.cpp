/*
 * Walks the raw bytes of annotation attributes and tells whether the probe annotations among them
 * have the expected shape, without building any annotation objects. Both entry points find the
 * attribute, put a Walker on its body and hand that to a checking function, which compares type
 * descriptors and either checks the value or skips it. A failed read clears the Walker's ok flag,
 * which the loops test before going on. A class or method without the attribute passes.
 */
#include "instrumentation/ProbeAnnotationCheck.h"

#include "classfile/AttributeNames.h"
#include "classfile/ClassFile.h"
#include "classfile/ConstantPoolInfo.h"
#include "classfile/MethodInfo.h"
#include "classfile/RawAttribute.h"

namespace {

const char* const kMethodPattern = "Lcom/zorvane/probes/MethodPattern;";
const char* const kInstanceOf = "Lcom/zorvane/probes/InstanceOf;";
const char* const kRetransformIfInstanceOf = "Lcom/zorvane/probes/RetransformIfInstanceOf;";
const char* const kParam = "Lcom/zorvane/probes/Param;";

// A bounds-checked walk over one raw annotation attribute body.
class Walker {
 public:
    // The Walker keeps a reference to the pool and a pointer to the attribute's bytes, so both
    // must outlive it.
    Walker(const RawAttribute& attribute, const ConstantPool& pool)
        : bytes(attribute.getInfo()), length(attribute.getLength()), pool(pool) {}

    // Never set back to true once cleared. A failed read returns 0, which is also a valid value,
    // so callers must look at ok to tell the two apart.
    bool ok = true;

    i32 u1() {
        if (at + 1 > length) return fail();
        return bytes[at++];
    }
    i32 u2() {
        if (at + 2 > length) return fail();
        const i32 v = (bytes[at] << 8) | bytes[at + 1];
        at += 2;
        return v;
    }
    // The Utf8 text at the index read next, or null.
    const ZString* utf8() {
        const i32 index = u2();
        if (!ok || !isTag(index, CONSTANT_Utf8)) {
            fail();
            return nullptr;
        }
        return &ConstantPoolInfo::utf8At(pool, index);
    }
    bool constantOf(u32 tag) {
        const i32 index = u2();
        if (!ok || !isTag(index, tag)) fail();
        return ok;
    }
    // Moves past one element value whose tag byte has already been read. Arrays and nested
    // annotations recurse; an enum takes two indexes, the other constants one. Skipped indexes are
    // not looked up in the pool, and an unknown tag fails because its size cannot be known.
    void skipValue(i32 tag) {
        if (!ok) return;
        switch (tag) {
            case 'e':
                u2();
                u2();
                return;
            case '@':
                u2();
                skipBody();
                return;
            case '[': {
                const i32 n = u2();
                for (i32 i = 0; i < n && ok; i++) skipValue(u1());
                return;
            }
            case 'B': case 'C': case 'D': case 'F': case 'I': case 'J': case 'S': case 'Z': case 's': case 'c':
                u2();
                return;
            default:
                fail();
        }
    }
    // Skips what follows an annotation's type index: the pair count, then a name index and a value
    // for each pair.
    void skipBody() {
        const i32 pairs = u2();
        for (i32 i = 0; i < pairs && ok; i++) {
            u2();
            skipValue(u1());
        }
    }
    // The one "value" pair with this tag.
    bool valueHeader(i32 tag) {
        // An annotation with no pairs fails here too, so a value left to its default is not
        // accepted. On success the walk stands just after the tag, at the array count or the
        // constant index.
        if (u2() != 1 || !ok) return fail() != 0;
        const ZString* name = utf8();
        if (name == nullptr || !name->equals("value")) return fail() != 0;
        if (u1() != tag) return fail() != 0;
        return ok;
    }

 private:
    bool isTag(i32 index, u32 tag) const {
        // Index 0 is never a valid constant, and an empty pool slot may be null, so both are ruled
        // out before the tag is read.
        return index >= 1 && index < pool.size && pool[index] != nullptr && pool[index]->getTag() == tag;
    }
    i32 fail() {
        ok = false;
        return 0;
    }
    const u8* bytes;
    i32 length;
    i32 at = 0;
    const ConstantPool& pool;
};

bool classAnnotationsWellFormed(Walker& w, ZString* problem) {
    const i32 n = w.u2();
    for (i32 i = 0; i < n && w.ok; i++) {
        const ZString* type = w.utf8();
        if (type == nullptr) break;
        if (type->equals(kMethodPattern) || type->equals(kRetransformIfInstanceOf)) {
            if (w.valueHeader('[')) {
                const i32 count = w.u2();
                for (i32 k = 0; k < count && w.ok; k++) {
                    // Array elements carry their own tags, so each must be checked as a string
                    // before its index is read.
                    if (w.u1() != 's') w.ok = false;
                    if (w.ok) w.utf8();
                }
            }
        } else if (type->equals(kInstanceOf)) {
            if (w.valueHeader('s')) w.utf8();
        } else {
            w.skipBody();
        }
        // Set while the type is still at hand; the general text further down is for failures
        // before a type could be read.
        if (!w.ok) *problem = ZString("malformed annotation ") + *type;
    }
    // The length test keeps the more exact text, which means *problem has to be empty on entry.
    if (!w.ok && problem->length == 0) *problem = ZString("malformed class annotations");
    return w.ok;
}

bool parameterAnnotationsWellFormed(Walker& w, MethodInfo* method, ZString* problem) {
    ZVector<ZString> types;
    method->getParameterTypes(types);
    const i32 parameters = w.u1();
    // Fewer annotated parameters than the descriptor has are accepted; more could not belong to
    // this method.
    if (w.ok && parameters > types.size) w.ok = false;
    for (i32 i = 0; i < parameters && w.ok; i++) {
        const i32 annotations = w.u2();
        for (i32 k = 0; k < annotations && w.ok; k++) {
            const ZString* type = w.utf8();
            // Leaves only the inner loop; utf8() has cleared ok, which ends the outer one as well.
            if (type == nullptr) break;
            if (type->equals(kParam)) {
                if (w.valueHeader('I')) w.constantOf(CONSTANT_Integer);
            } else {
                w.skipBody();
            }
        }
    }
    if (!w.ok) *problem = ZString("malformed parameter annotations of method ") + method->getName();
    return w.ok;
}

}  // namespace

bool probeClassAnnotationsWellFormed(ClassFile& classFile, ZString* problem) {
    const ConstantPool& pool = classFile.getConstantPool();
    AttributeInfo* a =
        AttributeInfo::find(classFile.getAttributes(), pool, AttributeNames::get().runtimeInvisibleAnnotations);
    if (a == nullptr) return true;
    // The cast relies on the class reader keeping attributes of this name as RawAttribute.
    Walker w(*static_cast<RawAttribute*>(a), pool);
    return classAnnotationsWellFormed(w, problem);
}

bool callbackAnnotationsWellFormed(ClassFile& classFile, ZString* problem) {
    const AttributeNames& names = AttributeNames::get();
    const ConstantPool& pool = classFile.getConstantPool();
    ZVector<MethodInfo*>& methods = classFile.getMethods();
    for (i32 i = 0; i < methods.size; i++) {
        MethodInfo* m = methods[i];
        const ZString& name = m->getName();
        // Matched by name alone, so overloads of a callback are checked too, and parameter
        // annotations on other methods are ignored.
        if (!name.equals("onEnter") && !name.equals("onReturn") && !name.equals("onUncaughtException") &&
            !name.equals("onExit")) {
            continue;
        }
        AttributeInfo* a = AttributeInfo::find(m->getAttributes(), pool, names.runtimeInvisibleParameterAnnotations);
        if (a == nullptr) continue;
        Walker w(*static_cast<RawAttribute*>(a), pool);
        // The first malformed callback ends the check, so *problem names just that one.
        if (!parameterAnnotationsWellFormed(w, m, problem)) return false;
    }
    return true;
}
