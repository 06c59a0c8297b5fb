/*
 * Reads a class file into an editable model, answers queries on it, adds constants and methods,
 * and writes it back. Everything refers to constants by pool index, so entries are only appended,
 * never moved or removed, until the whole object is freed. The getOrAdd methods return an existing
 * entry where they find one; two lookup tables, kept in the arena and brought up to date on
 * demand, speed this up for texts and classes. Pool entries made here live in the arena too, which
 * is why freeAll must run destructors before releasing it.
 */
#include "classfile/ClassFile.h"

#include "classfile/AttributeInfo.h"
#include "classfile/AttributeInfoReader.h"
#include "classfile/AttributeNames.h"
#include "classfile/ClassFileChecks.h"
#include "classfile/ConstantClassInfo.h"
#include "classfile/ConstantIntInfo.h"
#include "classfile/ConstantLongInfo.h"
#include "classfile/ConstantMethodRefInfo.h"
#include "classfile/ConstantNameAndTypeInfo.h"
#include "classfile/ConstantStringInfo.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "classfile/FieldInfo.h"
#include "classfile/InnerClassesAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/SourceFileAttribute.h"
#include "foundation/Fatal.h"

#include <cstring>
#include <new>
#include <utility>

namespace {
constexpr const char* UNIT = "ClassFile";
constexpr i32 LINE_THIS_CLASS = 96;
constexpr i32 LINE_INTERFACE_INDEX = 103;
constexpr i32 LINE_POOL_SIZE = 141;
constexpr i32 LINE_POOL_ENTRY = 152;
constexpr i32 LINE_INTERFACE_ENTRY = 203;
constexpr i32 LINE_INNER_CLASS_LIST = 226;
constexpr i32 LINE_CLASS_NAME_INDEX = 268;
constexpr i32 LINE_NAME_AND_TYPE_INDICES = 297;
constexpr i32 LINE_METHOD_REF_INDICES = 312;
constexpr i32 LINE_METHOD_ACCESS_FLAGS = 372;
constexpr i32 LINE_AMBIGUOUS = 399;
constexpr i32 LINE_REPLACEMENT_LISTS = 415;

constexpr i32 STRING_CACHE_CAPACITY = 3;
constexpr i32 LOGGED_MESSAGES_CAPACITY = 10;
// The pool count is written as a u2 and includes the unused slot 0.
constexpr i32 MAX_POOL_SIZE = 65535;

// Accepts null because the pool has null slots: slot 0 and the second slot of each long or double.
ConstantUtf8Info* asUtf8(ConstantPoolInfo* e) {
    return e != nullptr && e->tag == CONSTANT_Utf8 ? static_cast<ConstantUtf8Info*>(e) : nullptr;
}

// n zeroed ints in the arena.
i32* zeroedInts(ClassFileArena* arena, i32 n) {
    // At least one int is allocated, even for n = 0. The clearing matters because both lookup
    // tables read 0 as "no entry".
    size_t bytes = sizeof(i32) * static_cast<size_t>(n > 0 ? n : 1);
    i32* p = static_cast<i32*>(arena->allocate(bytes));
    std::memset(p, 0, bytes);
    return p;
}

// Cheap on purpose, as every text of a pool is hashed: the length and the
// last and the middle bytes (names differ most at their ends), no pass
// over the text.
u32 hashText(const char* text, i32 length) {
    u32 h = static_cast<u32>(length) * 0x9E3779B1u;
    // For length 10 the tail is bytes 6 to 9 and the middle bytes 3 to 6; at length 4 they
    // coincide. Texts that differ only elsewhere get the same hash, so a lookup must still compare
    // the full text. memcpy is used because the positions need not be aligned.
    if (length >= 4) {
        u32 tail;
        std::memcpy(&tail, text + length - 4, 4);
        u32 middle;
        std::memcpy(&middle, text + (length - 4) / 2, 4);
        h ^= tail * 0x85EBCA77u;
        h ^= (middle + (h >> 15)) * 0xC2B2AE3Du;
    } else {
        // Too short for a four-byte read, so every byte is mixed in.
        for (i32 i = 0; i < length; i++) {
            h = (h ^ static_cast<unsigned char>(text[i])) * 0x01000193u;
        }
    }
    return h ^ (h >> 16);
}
}

ClassFile::ClassFile(DataInput& in)
    : magic(0), majorVersion(0), minorVersion(0), accessFlags(0), thisClass(0), superClass(0), interfacesCount(0),
      interfaces(nullptr), stringCache(STRING_CACHE_CAPACITY), loggedMessages(LOGGED_MESSAGES_CAPACITY),
      invalid(false), utf8Cache(nullptr), utf8SlotCount(0), utf8Indexed(1),
      utf8IndexReplacements(ConstantUtf8Info::replacementCount()), classCache(nullptr), classCacheCount(0),
      classIndexed(1) {
    // The destructor does not run for an object whose constructor throws, so what was read so far
    // has to be freed here.
    try {
        read(in);
    } catch (...) {
        freeAll();
        throw;
    }
}

ClassFile::~ClassFile() {
    freeAll();
}

// Takes the model apart in dependency order: fields, methods and attributes first, then the pool
// entries, and the arena last, because it holds the memory the others may live in. Pointers and
// counts are reset on the way.
void ClassFile::freeAll() {
    // The tables are arena memory, so they are dropped without a delete.
    utf8Cache = nullptr;
    utf8SlotCount = 0;
    classCache = nullptr;
    classCacheCount = 0;
    delete[] interfaces;
    interfaces = nullptr;
    interfacesCount = 0;
    methods.deleteAll();
    fields.deleteAll();
    attributes.deleteAll();
    for (i32 i = 0; i < constantPool.size; i++) {
        ConstantPoolInfo* entry = constantPool.data[i];
        if (entry == nullptr) {
            continue;
        }
        // An entry outside the arena is owned singly and deleted. One inside it must not be, as
        // its memory goes back with arena.release().
        if (!entry->inArena) {
            delete entry;
        } else if (entry->tag == CONSTANT_Utf8) {
            // Only a text may own memory beyond the arena; every other
            // entry is plain values.
            static_cast<ConstantUtf8Info*>(entry)->ConstantUtf8Info::~ConstantUtf8Info();
        }
    }
    // Empties the vector so that no pointers into the arena remain once it is released.
    constantPool.removeRange(0, constantPool.size);
    arena.release();
}

// Follows the order of the class-file format, in which each part can be understood only after the
// earlier ones; the pool in particular must be complete before fields, methods and attributes look
// up names in it.
void ClassFile::read(DataInput& in) {
    // Makes this arena the one in use for objects created while reading, until the method returns.
    ClassFileArena::Scope scope(&arena);
    magic = static_cast<u32>(in.readInt());
    minorVersion = in.readUnsignedShort();
    majorVersion = in.readUnsignedShort();
    i32 count = in.readUnsignedShort();
    if (count > 1) {
        constantPool = ConstantPool(count);
    }
    // Pool indices start at 1, so a null fills slot 0 and vector positions equal pool indices.
    constantPool.add(nullptr);
    // The lookup tables of getOrAddUtf8 and getOrAddClass are filled while
    // each entry is at hand.
    prepareUtf8Index(count);
    growClassIndex(count);
    for (i32 i = 1; i < count; i++) {
        ConstantPoolInfo* entry = ConstantPoolInfo::read(in, &arena);
        if (entry == nullptr) {
            // Not an exception: the object is still constructed, but with a partial pool and
            // without members. The invalid flag is what tells a caller so.
            invalid = true;
            return;
        }
        constantPool.add(entry);
        if (entry->tag == CONSTANT_Utf8) {
            addToUtf8Index(i);
        } else if (entry->tag == CONSTANT_Class) {
            addToClassIndex(i);
        } else if (entry->tag == CONSTANT_Long || entry->tag == CONSTANT_Double) {
            // A long or double takes two indices. The null keeps later entries at their proper
            // positions, and the extra step keeps i in line with them: a long at 5 is followed by
            // the entry at 7.
            constantPool.add(nullptr);
            i++;
        }
    }
    // Everything read so far is already in the tables, so the next update starts with entries
    // added later.
    utf8Indexed = constantPool.size;
    classIndexed = constantPool.size;
    accessFlags = in.readUnsignedShort();
    thisClass = in.readUnsignedShort();
    classFileCheck(thisClass >= 1, UNIT, LINE_THIS_CLASS);
    superClass = in.readUnsignedShort();
    i32 n = in.readUnsignedShort();
    interfaces = new i32[static_cast<size_t>(n)];
    interfacesCount = n;
    for (i32 i = 0; i < n; i++) {
        interfaces[i] = in.readUnsignedShort();
        classFileCheck(interfaces[i] >= 1, UNIT, LINE_INTERFACE_INDEX);
    }
    n = in.readUnsignedShort();
    for (i32 i = 0; i < n; i++) {
        fields.add(new FieldInfo(in, &constantPool));
    }
    n = in.readUnsignedShort();
    for (i32 i = 0; i < n; i++) {
        methods.add(new MethodInfo(in, &constantPool));
    }
    AttributeInfoReader::readList(in, &constantPool, attributes);
    // Class files from version 50 on can carry stack-map frames. This comes last because
    // initFrames gets the whole class file, which has to be read completely by then.
    if (majorVersion >= 50) {
        for (i32 i = 0; i < methods.size; i++) {
            methods[i]->initFrames(this);
        }
    }
}

// Writes the parts in the order read takes them. Counts come from the current sizes, so added
// constants and methods are included.
void ClassFile::write(DataOutput& out) {
    i32 poolSize = constantPool.size;
    // A larger count would be cut to 16 bits and give a corrupt file. The getOrAdd methods stop
    // earlier, in reservePoolSlots.
    if (poolSize > MAX_POOL_SIZE) {
        ZString message("constant pool too large: ");
        message.append(static_cast<long long>(poolSize));
        message.append(" entries");
        fatalError(message, UNIT, LINE_POOL_SIZE);
    }
    out.writeInt(static_cast<i32>(magic));
    out.writeShort(minorVersion);
    out.writeShort(majorVersion);
    out.writeShort(poolSize);
    for (i32 i = 1; i < poolSize; i++) {
        ConstantPoolInfo* entry = constantPool[i];
        // A null is legal only as the second slot of a long or double, and those are stepped over
        // below.
        classFileCheckNotNull(entry, UNIT, LINE_POOL_ENTRY);
        entry->write(out);
        if (entry->tag == CONSTANT_Long || entry->tag == CONSTANT_Double) {
            i++;
        }
    }
    out.writeShort(accessFlags);
    out.writeShort(thisClass);
    out.writeShort(superClass);
    out.writeShort(interfacesCount);
    for (i32 i = 0; i < interfacesCount; i++) {
        out.writeShort(interfaces[i]);
    }
    out.writeShort(fields.size);
    for (i32 i = 0; i < fields.size; i++) {
        fields[i]->write(out);
    }
    out.writeShort(methods.size);
    for (i32 i = 0; i < methods.size; i++) {
        methods[i]->write(out);
    }
    out.writeShort(attributes.size);
    for (i32 i = 0; i < attributes.size; i++) {
        attributes[i]->write(out);
    }
}

const ZString& ClassFile::getClassName() const {
    return getClassNameAt(thisClass);
}

const ZString& ClassFile::getClassNameAt(i32 index) const {
    return ConstantPoolInfo::classNameAt(constantPool, index);
}

const ZString* ClassFile::getSuperClassName() const {
    // A super class index of 0 means there is none, as in java/lang/Object.
    return superClass == 0 ? nullptr : &getClassNameAt(superClass);
}

// Covers only the interfaces the class lists directly; those inherited from a superclass or
// another interface are not followed.
bool ClassFile::implementsInterface(const ZString& name) const {
    for (i32 i = 0; i < interfacesCount; i++) {
        if (getClassNameAt(interfaces[i]) == name) {
            return true;
        }
    }
    return false;
}

ZString ClassFile::getSourceFile() const {
    AttributeInfo* a = AttributeInfo::find(attributes, constantPool, AttributeNames::get().sourceFile);
    // A class without the attribute gives an empty text, not an error.
    if (a == nullptr) {
        return ZString();
    }
    return static_cast<SourceFileAttribute*>(a)->getValue(constantPool);
}

void ClassFile::getInnerClassNames(ZVector<ZString>* list) const {
    classFileCheckNotNull(list, UNIT, LINE_INNER_CLASS_LIST);
    AttributeInfo* a = AttributeInfo::find(attributes, constantPool, AttributeNames::get().innerClasses);
    if (a != nullptr) {
        static_cast<InnerClassesAttribute*>(a)->getInnerClassNames(constantPool, thisClass, list);
    }
}

// Makes an empty table whose slot count is a power of two, so that a mask can replace the modulo,
// and at least twice the number of entries. For 100 entries the sizes tried are 64, 128 and 256,
// and 256 is taken. Resetting utf8Indexed makes the next update add all entries again.
void ClassFile::prepareUtf8Index(i32 entries) {
    i32 slots = 64;
    while (slots < 2 * entries) {
        slots *= 2;
    }
    utf8Cache = zeroedInts(&arena, slots);
    utf8SlotCount = slots;
    utf8Indexed = 1;
}

// Brings the text table in line with the pool before a lookup. Normally only entries appended
// since the last call are added; a changed text or an outgrown table means starting again from
// index 1.
void ClassFile::updateUtf8Index() {
    u32 count = ConstantUtf8Info::replacementCount();
    i32 size = constantPool.size;
    // A replaced text no longer belongs in the slot its old hash chose, so the table is cleared
    // and refilled. The count is not kept per class file, so a change in another one can also
    // cause a refill, which costs time but does no harm.
    if (count != utf8IndexReplacements) {
        utf8IndexReplacements = count;
        utf8Indexed = 1;
        if (utf8Cache != nullptr) {
            std::memset(utf8Cache, 0, sizeof(i32) * static_cast<size_t>(utf8SlotCount));
        }
    }
    if (utf8Cache != nullptr && utf8Indexed >= size) {
        return;
    }
    // At most half full: rebuilt at twice the pool's size when outgrown.
    if (utf8SlotCount < 2 * size) {
        prepareUtf8Index(size);
    }
    for (; utf8Indexed < size; utf8Indexed++) {
        addToUtf8Index(utf8Indexed);
    }
}

// Open addressing with linear probing: from the hash slot onward, wrapping at the end, until an
// empty slot or an equal text. As the table is at most half full, an empty slot exists and the
// loop ends.
void ClassFile::addToUtf8Index(i32 index) {
    ConstantUtf8Info* e = asUtf8(constantPool.data[index]);
    if (e == nullptr) {
        return;
    }
    u32 mask = static_cast<u32>(utf8SlotCount - 1);
    for (u32 h = hashText(e->getText(), e->getTextLength()) & mask;; h = (h + 1) & mask) {
        i32 at = utf8Cache[h];
        if (at == 0) {
            utf8Cache[h] = index;
            return;
        }
        // An earlier entry with the same text stays the one found.
        if (static_cast<ConstantUtf8Info*>(constantPool.data[at])->equals(e->getText(), e->getTextLength())) {
            return;
        }
    }
}

i32 ClassFile::getOrAddUtf8(const ZString& text) {
    return getOrAddUtf8(text.text, text.length);
}

// Finds the text with the same hash and probe order as addToUtf8Index, or appends it. The table
// must be updated first, or an entry added since the last call would be missed and duplicated.
i32 ClassFile::getOrAddUtf8(const char* text, i32 length) {
    updateUtf8Index();
    u32 mask = static_cast<u32>(utf8SlotCount - 1);
    for (u32 h = hashText(text, length) & mask;; h = (h + 1) & mask) {
        i32 at = utf8Cache[h];
        if (at == 0) {
            break;
        }
        if (static_cast<ConstantUtf8Info*>(constantPool.data[at])->equals(text, length)) {
            return at;
        }
    }
    reservePoolSlots(1);
    i32 size = constantPool.size;
    // The new entry is not put into the table here; the next updateUtf8Index picks it up.
    constantPool.add(newEntry<ConstantUtf8Info>(ZString(text, length)));
    return size;
}

void ClassFile::reservePoolSlots(i32 slots) const {
    // Called before anything is appended, so a full pool stays unchanged and can still be written.
    // With 65534 slots in use one more fits, but a long, which needs two, throws.
    if (constantPool.size + slots > MAX_POOL_SIZE) throw ConstantPoolFull();
}

template <class T, class... Args>
T* ClassFile::newEntry(Args&&... args) {
    // Placement new into arena memory. The inArena mark keeps freeAll from deleting the entry.
    T* entry = new (arena.allocate(sizeof(T))) T(std::forward<Args>(args)...);
    entry->inArena = true;
    return entry;
}

// Adds only the entries appended since the last call. The table is keyed by name index rather than
// by text, so replacing texts never makes it stale.
void ClassFile::updateClassIndex() {
    for (i32 size = constantPool.size; classIndexed < size; classIndexed++) {
        addToClassIndex(classIndexed);
    }
}

void ClassFile::addToClassIndex(i32 index) {
    ConstantPoolInfo* e = constantPool.data[index];
    if (e == nullptr || e->tag != CONSTANT_Class) {
        return;
    }
    i32 name = static_cast<ConstantClassInfo*>(e)->getNameIndex();
    if (name >= classCacheCount) {
        // At least doubles, so that growing stays rare: from 100 slots, name index 150 gives 200
        // and name index 250 gives 251.
        growClassIndex(name + 1 > 2 * classCacheCount ? name + 1 : 2 * classCacheCount);
    }
    // The first class entry for a name index stays the one found, as with texts.
    if (classCache[name] == 0) {
        classCache[name] = index;
    }
}

// The count must not be below the present one, as all old values are copied. The old array is left
// to the arena and not freed here.
void ClassFile::growClassIndex(i32 count) {
    i32* grown = zeroedInts(&arena, count);
    if (classCacheCount > 0) {
        std::memcpy(grown, classCache, sizeof(i32) * static_cast<size_t>(classCacheCount));
    }
    classCache = grown;
    classCacheCount = count;
}

// Matches by name index, not by name: an entry whose name is an equal text at another index does
// not count. Taking nameIndex from getOrAddUtf8 gives the first copy of a text.
i32 ClassFile::getOrAddClass(i32 nameIndex) {
    classFileCheck(nameIndex >= 1, UNIT, LINE_CLASS_NAME_INDEX);
    updateClassIndex();
    if (nameIndex < classCacheCount && classCache[nameIndex] > 0) {
        return classCache[nameIndex];
    }
    reservePoolSlots(1);
    i32 size = constantPool.size;
    constantPool.add(newEntry<ConstantClassInfo>(nameIndex));
    return size;
}

// No table is kept for this kind of entry, so the whole pool is searched.
i32 ClassFile::getOrAddNameAndType(i32 nameIndex, i32 descriptorIndex) {
    classFileCheck(nameIndex >= 1 && descriptorIndex >= 1, UNIT, LINE_NAME_AND_TYPE_INDICES);
    i32 size = constantPool.size;
    for (i32 i = 1; i < size; i++) {
        ConstantPoolInfo* e = constantPool[i];
        if (e != nullptr && e->tag == CONSTANT_NameAndType &&
            static_cast<ConstantNameAndTypeInfo*>(e)->equals(nameIndex, descriptorIndex)) {
            return i;
        }
    }
    reservePoolSlots(1);
    constantPool.add(newEntry<ConstantNameAndTypeInfo>(nameIndex, descriptorIndex));
    return size;
}

i32 ClassFile::getOrAddMethodRef(i32 classIndex, i32 nameIndex, i32 descriptorIndex) {
    classFileCheck(classIndex >= 1 && nameIndex >= 1 && descriptorIndex >= 1, UNIT, LINE_METHOD_REF_INDICES);
    // Must precede taking the size, because it may append an entry. Otherwise the index returned
    // for the method reference would be that of the name-and-type entry.
    i32 nameAndType = getOrAddNameAndType(nameIndex, descriptorIndex);
    i32 size = constantPool.size;
    for (i32 i = 1; i < size; i++) {
        ConstantPoolInfo* e = constantPool[i];
        if (e != nullptr && e->tag == CONSTANT_Methodref &&
            static_cast<ConstantMethodRefInfo*>(e)->equals(classIndex, nameAndType)) {
            return i;
        }
    }
    reservePoolSlots(1);
    constantPool.add(newEntry<ConstantMethodRefInfo>(classIndex, nameAndType));
    return size;
}

i32 ClassFile::getOrAddString(const ZString& text) {
    i32 utf8 = getOrAddUtf8(text);
    // The cache maps the index of a text to the index of its String entry, and saves the search
    // below for texts asked for repeatedly.
    i32 slot = stringCache.indexOf(utf8);
    if (slot != -1 && stringCache.values[slot] > 0) {
        return stringCache.values[slot];
    }
    i32 size = constantPool.size;
    for (i32 i = 1; i < size; i++) {
        ConstantPoolInfo* e = constantPool[i];
        if (e != nullptr && e->tag == CONSTANT_String && static_cast<ConstantStringInfo*>(e)->hasStringIndex(utf8)) {
            stringCache.put(utf8, i);
            return i;
        }
    }
    // Comes before the cache is filled, so that when the pool is full no index is cached for an
    // entry that was never added.
    reservePoolSlots(1);
    stringCache.put(utf8, size);
    constantPool.add(newEntry<ConstantStringInfo>(utf8));
    return size;
}

i32 ClassFile::getOrAddInteger(i32 value) {
    i32 size = constantPool.size;
    for (i32 i = 1; i < size; i++) {
        ConstantPoolInfo* e = constantPool[i];
        if (e != nullptr && e->tag == CONSTANT_Integer && static_cast<ConstantIntInfo*>(e)->getValue() == value) {
            return i;
        }
    }
    reservePoolSlots(1);
    constantPool.add(newEntry<ConstantIntInfo>(value));
    return size;
}

i32 ClassFile::getOrAddLong(i64 value) {
    i32 size = constantPool.size;
    for (i32 i = 1; i < size; i++) {
        ConstantPoolInfo* e = constantPool[i];
        if (e != nullptr && e->tag == CONSTANT_Long && static_cast<ConstantLongInfo*>(e)->getValue() == value) {
            return i;
        }
    }
    reservePoolSlots(2);
    constantPool.add(newEntry<ConstantLongInfo>(value));
    // The second slot of the long. The returned index is that of the first slot, the only one that
    // may be referred to.
    constantPool.add(nullptr);
    return size;
}

// Returns a position in the method list, not a pool index. An existing method keeps its access
// flags; the given ones apply only to a new method.
i32 ClassFile::getOrAddMethod(const ZString& name, const ZString& descriptor, i32 accessFlags) {
    classFileCheck(accessFlags >= 0, UNIT, LINE_METHOD_ACCESS_FLAGS);
    i32 nameIndex = getOrAddUtf8(name);
    i32 descriptorIndex = getOrAddUtf8(descriptor);
    for (i32 i = 0; i < methods.size; i++) {
        if (methods[i]->getName() == name && methods[i]->getDescriptor() == descriptor) {
            return i;
        }
    }
    methods.add(new MethodInfo(accessFlags, nameIndex, descriptorIndex, &constantPool));
    return methods.size - 1;
}

MethodInfo* ClassFile::findMethod(const ZString& name, const ZString& descriptor) const {
    for (i32 i = 0; i < methods.size; i++) {
        MethodInfo* m = methods[i];
        if (m->getName() == name && m->getDescriptor() == descriptor) {
            return m;
        }
    }
    return nullptr;
}

// When several methods have the name, the first one is still returned and only the flag tells, so
// callers must look at both.
MethodInfo* ClassFile::findMethodByName(const ZString& name, bool* ambiguous) const {
    classFileCheckNotNull(ambiguous, UNIT, LINE_AMBIGUOUS);
    *ambiguous = false;
    MethodInfo* found = nullptr;
    for (i32 i = 0; i < methods.size; i++) {
        MethodInfo* m = methods[i];
        if (m->getName() == name) {
            if (found != nullptr) {
                *ambiguous = true;
                break;
            }
            found = m;
        }
    }
    return found;
}

// Applies the pairs one after the other over the whole pool, so a later pair also sees the results
// of earlier ones: with a to b and then b to c, "a" ends up as "c". Class names, descriptors and
// string constants are all Utf8 entries, so all of them are affected, and a match may lie anywhere
// inside a text.
void ClassFile::replaceInUtf8Constants(const ZVector<ZString>& fromList, const ZVector<ZString>& toList) {
    classFileCheck(toList.size >= fromList.size, UNIT, LINE_REPLACEMENT_LISTS);
    for (i32 i = 0; i < fromList.size; i++) {
        const ZString& from = fromList[i];
        // An empty search text would be found in every constant.
        if (from.length == 0) {
            continue;
        }
        for (i32 j = 1; j < constantPool.size; j++) {
            ConstantUtf8Info* e = asUtf8(constantPool[j]);
            if (e == nullptr) {
                continue;
            }
            const ZString& value = e->getValue();
            // Only texts that contain the search text are set anew; the others stay as they are.
            if (ZString::indexOf(value.text, value.length, from.text, from.length) >= 0) {
                e->setValue(value.replace(from, toList[i]));
            }
        }
    }
}

// Deletes the methods whose names start and end with "$$", then blanks those names wherever they
// occur in the pool. The Utf8 entries themselves stay, since removing them would shift the indices
// of all later constants.
void ClassFile::removeMacroMethods() {
    ZVector<ZString> names;
    for (i32 i = 0; i < methods.size;) {
        MethodInfo* m = methods[i];
        const ZString& name = m->getName();
        if (name.startsWith("$$") && name.endsWith("$$")) {
            // The name is copied into the list before the method is deleted. Blanking waits until
            // after the loop, because an overload further on may share the same Utf8 entry and
            // would no longer be recognised.
            names.add(name);
            // The following methods move down by one, so i stays where it is and the next pass
            // tests the method now in this place.
            methods.removeRange(i, i + 1);
            delete m;
        } else {
            i++;
        }
    }
    ZVector<ZString> empty;
    // replaceInUtf8Constants needs a replacement for each name, so the list gets as many empty
    // texts. A name listed twice does no harm, as the second round finds nothing left to replace.
    for (i32 i = 0; i < names.size; i++) {
        empty.add(ZString());
    }
    replaceInUtf8Constants(names, empty);
}
