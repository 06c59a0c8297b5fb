/*
 * Builds class bytes, reads them into an editable class object, queries or edits that object, and
 * writes it back to compare bytes. The constant pool is the state shared by these steps: reading
 * frames and asking for constants can append entries to it, and indexes already handed out have to
 * keep their meaning, so growth happens at the end. Editing calls return pool or method indexes,
 * which the tests compare with those the builder assigned. Broken input and misuse must end in a
 * fatal error, while a full pool raises an exception of its own.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ClassBuilder.h"
#include "RichClass.h"
#include "classfile/CodeAttribute.h"
#include "classfile/ConstantClassInfo.h"
#include "classfile/ConstantIntInfo.h"
#include "classfile/ConstantStringInfo.h"
#include "classfile/ConstantUtf8Info.h"
#include "classfile/LineNumberTableAttribute.h"
#include "classfile/LocalVariableTableAttribute.h"
#include "classfile/LocalVariableTypeTableAttribute.h"
#include "classfile/MethodInfo.h"
#include "classfile/StackMapFrame.h"
#include "foundation/LogCapture.h"

namespace {

// Returns a std::string so that expectations can compare with plain literals and print readable
// text when they fail.
std::string utf8At(ClassFile& c, int index) {
    return str(ConstantPoolInfo::utf8At(c.getConstantPool(), index));
}

TEST(ClassFileTest, Version49ComesBackByteForByteWithoutFrameWork) {
    std::vector<uint8_t> bytes = richClass(49).build();
    auto c = readClass(bytes);
    ASSERT_FALSE(c->isInvalid());
    EXPECT_EQ(c->getMajorVersion(), 49);
    EXPECT_FALSE(c->getMethods()[0]->getCodeAttribute()->areFramesInUse());
    EXPECT_EQ(writeClass(*c), bytes);
    // Written a second time because writing must not change the class: a pool entry or length
    // altered by the first write would show up here.
    EXPECT_EQ(writeClass(*c), bytes);
    EXPECT_EQ(str(c->getClassName()), "p/C");
    EXPECT_EQ(str(*c->getSuperClassName()), "java/lang/Object");
    EXPECT_EQ(str(c->getSourceFile()), "C.java");
    ZVector<ZString> inner;
    c->getInnerClassNames(&inner);
    ASSERT_EQ(inner.size, 1);
    // Inner class names come back with dots between the packages, while getClassName() above keeps
    // the internal slashes.
    EXPECT_EQ(str(inner[0]), "p.C$Inner");
}

TEST(ClassFileTest, ReadingVersion50AddsTheFrameTextAndParameterClassesAtTheEnd) {
    std::vector<uint8_t> bytes = richClass(52, false).build();
    auto c = readClass(bytes);
    ConstantPool& pool = c->getConstantPool();
    // The constructor, first, adds the "StackMapTable" text; the initial
    // frame of foo then needs Class entries for String and int[].
    i32 before = static_cast<i32>(readClass(richClass(49).build())->getConstantPool().size);
    // The five entries are one text for the attribute name, then a text and a Class entry for each
    // of the two types. The pool size counts the unused slot 0, so the old size is also the index
    // of the first appended entry.
    ASSERT_EQ(pool.size, before + 5);
    EXPECT_EQ(utf8At(*c, before), "StackMapTable");
    EXPECT_EQ(utf8At(*c, before + 1), "java/lang/String");
    EXPECT_EQ(str(c->getClassNameAt(before + 2)), "java/lang/String");
    EXPECT_EQ(utf8At(*c, before + 3), "[I");
    EXPECT_EQ(str(c->getClassNameAt(before + 4)), "[I");

    std::vector<uint8_t> out = writeClass(*c);
    auto again = readClass(out);
    // The second read finds the five entries already present, so the pool stops growing and the
    // output becomes stable.
    EXPECT_EQ(again->getConstantPool().size, pool.size);
    EXPECT_EQ(writeClass(*again), out) << "a second round trip is identical";
}

TEST(ClassFileTest, StackMapTableIsDecodedAndReencodedInPlace) {
    ClassBuilder b = richClass(52);
    std::vector<uint8_t> bytes = b.build();
    auto c = readClass(bytes);
    CodeAttribute* code = c->getMethods()[1]->getCodeAttribute();
    ASSERT_TRUE(code->areFramesInUse());
    // Frame 0 is the initial frame, derived from the method itself, so the single frame stored in
    // the table is found at index 1.
    ASSERT_EQ(code->getFrames().size, 2);
    EXPECT_EQ(code->getFrames()[1]->getOffset(), 7);
    EXPECT_EQ(code->findAttribute(ZString("StackMapTable")), nullptr) << "kept as frames, not as an attribute";
    i32 lengthBefore = code->getLength();
    std::vector<uint8_t> out = writeClass(*c);
    // Encoding the frames for output must leave no trace in the object: neither the length nor the
    // attribute list may grow from one write to the next.
    EXPECT_EQ(code->getLength(), lengthBefore);
    EXPECT_EQ(code->getAttributes().size, 1);
    // Only appended Class entries for String and [I: the rest is unchanged.
    size_t appended = 2 * 3 + 19 + 5;
    // Two Class entries take 3 bytes each (tag and index), and the two texts take 3 + 16 and 3 + 2
    // bytes, so 6 + 19 + 5 = 30 bytes are added.
    ASSERT_EQ(out.size(), bytes.size() + appended);
    // The 10 bytes before the pool are the magic, the two version numbers and the entry count.
    // Comparing starts after them because the count is larger in the output.
    size_t poolEnd = 10 + b.poolLength();
    EXPECT_TRUE(std::equal(bytes.begin() + 10, bytes.begin() + static_cast<long>(poolEnd), out.begin() + 10));
    EXPECT_TRUE(std::equal(bytes.begin() + static_cast<long>(poolEnd), bytes.end(),
                           out.begin() + static_cast<long>(poolEnd + appended)));
}

TEST(ClassFileTest, DirectInterfacesAndTheTablesOfTheCode) {
    EXPECT_FALSE(readClass(ClassBuilder().build())->hasInterfaces());
    ClassBuilder b;
    b.interfaces = {b.cls("java/lang/Runnable"), b.cls("java/io/Serializable")};
    auto c = readClass(b.build());
    EXPECT_TRUE(c->hasInterfaces());
    EXPECT_TRUE(c->implementsInterface(ZString("java/io/Serializable")));
    EXPECT_TRUE(c->implementsInterface(ZString("java/lang/Runnable")));
    EXPECT_FALSE(c->implementsInterface(ZString("java/lang/Cloneable")));
    EXPECT_FALSE(c->implementsInterface(ZString("java.io.Serializable"))) << "internal names only";
    EXPECT_FALSE(c->implementsInterface(ZString("java/lang/Object"))) << "the super class is no interface";

    auto rich = readClass(richClass(52).build());
    CodeAttribute* init = rich->getMethods()[0]->getCodeAttribute();
    ASSERT_NE(init->getLocalVariableTable(), nullptr);
    ASSERT_EQ(init->getLocalVariableTable()->getEntries().size, 1);
    EXPECT_EQ(str(init->getLocalVariableTable()->getEntries()[0]->getName(rich->getConstantPool())), "this");
    ASSERT_NE(init->getLocalVariableTypeTable(), nullptr);
    EXPECT_EQ(init->getLocalVariableTypeTable()->getEntries().size, 1);
    EXPECT_EQ(init->getLineNumberTable()->getLineNumber(4), 11);
    CodeAttribute* foo = rich->getMethods()[1]->getCodeAttribute();
    // A table the code does not have is reported as null, not as an empty table, so callers have
    // to check before they use it.
    EXPECT_EQ(foo->getLocalVariableTable(), nullptr);
    EXPECT_EQ(foo->getLocalVariableTypeTable(), nullptr);
}

TEST(ClassFileTest, GetOrAddFindsOrAppends) {
    ClassBuilder b;
    b.utf8("x");
    int code = b.utf8("Code");
    auto c = readClass(b.build());
    ConstantPool& pool = c->getConstantPool();
    i32 size = pool.size;
    EXPECT_EQ(c->getOrAddUtf8(ZString("Code")), code);
    // Asked twice so that a repeated lookup, which may be answered from the cache, gives the same
    // index as the first one.
    EXPECT_EQ(c->getOrAddUtf8(ZString("Code")), code);
    EXPECT_EQ(pool.size, size);

    i32 l = c->getOrAddLong(1234567890123LL);
    EXPECT_EQ(l, size);
    // A Long occupies two indexes and the second one holds null, which is why the next text lands
    // at size + 2.
    EXPECT_EQ(pool.size, size + 2);
    EXPECT_EQ(pool[size + 1], nullptr);
    EXPECT_EQ(c->getOrAddUtf8(ZString("new text")), size + 2);
    EXPECT_EQ(c->getOrAddLong(1234567890123LL), l);

    i32 i = c->getOrAddInteger(-7);
    EXPECT_EQ(c->getOrAddInteger(-7), i);
    i32 s = c->getOrAddString(ZString("Code"));
    // The String entry points at the existing text instead of bringing its own copy.
    EXPECT_EQ(static_cast<ConstantStringInfo*>(pool[s])->getStringIndex(), code);
    EXPECT_EQ(c->getOrAddString(ZString("Code")), s);
    i32 k = c->getOrAddClass(code);
    EXPECT_EQ(c->getOrAddClass(code), k);
    EXPECT_EQ(c->getOrAddClass(c->getOrAddUtf8(ZString("java/lang/Object"))), b.superClass);
    i32 m = c->getOrAddMethodRef(k, code, code);
    EXPECT_EQ(c->getOrAddMethodRef(k, code, code), m);
    // The method reference needs a NameAndType entry, which was appended just before it. This call
    // finds that entry one index below m.
    EXPECT_EQ(c->getOrAddNameAndType(code, code), m - 1);
    // Index 0 is the unused slot of the pool, so no Class entry may name it.
    EXPECT_NE(fatalLineOf([&] { c->getOrAddClass(0); }).find("assertion failed"), std::string::npos);
}

TEST(ClassFileTest, ReplacedTextsNeverLeaveStaleCacheKeys) {
    ClassBuilder b;
    int foo = b.utf8("foo_with_a_text_longer_than_twenty");
    auto c = readClass(b.build());
    ZString old("foo_with_a_text_longer_than_twenty");
    EXPECT_EQ(c->getOrAddUtf8(old), foo);  // now cached under the entry's own text

    ZVector<ZString> from, to;
    // Both words have three letters, so the text keeps its length and a cache cannot notice the
    // edit from the length alone.
    from.add(ZString("foo"));
    to.add(ZString("bar"));
    c->replaceInUtf8Constants(from, to);
    EXPECT_EQ(utf8At(*c, foo), "bar_with_a_text_longer_than_twenty");
    EXPECT_EQ(c->getOrAddUtf8(ZString("bar_with_a_text_longer_than_twenty")), foo);
    // The old text is gone from the pool and needs an entry of its own. A stale cache key would
    // return foo, whose text now starts with "bar".
    i32 fresh = c->getOrAddUtf8(old);
    EXPECT_NE(fresh, foo);
    EXPECT_EQ(utf8At(*c, fresh), str(old));

    // A text replaced through the entry itself is seen as well.
    static_cast<ConstantUtf8Info*>(c->getConstantPool()[fresh])->setValue(ZString("other"));
    EXPECT_NE(c->getOrAddUtf8(old), fresh);
    EXPECT_EQ(c->getOrAddUtf8(ZString("other")), fresh);
}

TEST(ClassFileTest, ReplaceInUtf8ConstantsAppliesPairsInOrder) {
    ClassBuilder b;
    int t = b.utf8("sun/misc/Unsafe.compareAndSwapLong aaa");
    auto c = readClass(b.build());
    ZVector<ZString> from, to;
    // Each pair works on the result of the pair before it, so "jdk/internal", brought in by the
    // first pair, is turned into "x" by the last. Matches are taken from the left without overlap:
    // "aaa" becomes "b" plus the remaining "a". An empty search text is skipped, as it would
    // otherwise match everywhere.
    for (auto [f, r] : {std::pair{"sun/misc/Unsafe", "jdk/internal/misc/Unsafe"}, {"compareAndSwapLong", "compareAndSetLong"},
                        {"aa", "b"}, {"", "never"}, {"jdk/internal", "x"}}) {
        from.add(ZString(f));
        to.add(ZString(r));
    }
    c->replaceInUtf8Constants(from, to);
    EXPECT_EQ(utf8At(*c, t), "x/misc/Unsafe.compareAndSetLong ba");
    // The byte length has to follow the edit: 13 for "x/misc/Unsafe", 1 for the dot, 17 for
    // "compareAndSetLong" and 3 for " ba".
    EXPECT_EQ(static_cast<ConstantUtf8Info*>(c->getConstantPool()[t])->getByteLength(), 34);
}

TEST(ClassFileTest, RemoveMacroMethodsErasesTheirNames) {
    ClassBuilder b;
    int s = b.utf8("a$$x$$b");
    // A String constant (tag 8) over this text, so that the name also occurs outside the method
    // table.
    b.raw(Bytes().u1(8).u2(static_cast<uint32_t>(s)));
    b.method(0x09, "$$x$$", "()V");
    b.method(0x09, "run", "()V");
    b.method(0x09, "$$", "()V");
    auto c = readClass(b.build());
    c->removeMacroMethods();
    ASSERT_EQ(c->getMethods().size, 1);
    EXPECT_EQ(str(c->getMethods()[0]->getName()), "run");
    // The longer name has to be erased before "$$". The other order would strip the dollar signs
    // first and leave "axb".
    EXPECT_EQ(utf8At(*c, s), "ab");
    auto again = readClass(writeClass(*c));
    EXPECT_EQ(again->getMethods().size, 1);
}

TEST(ClassFileTest, MethodLookups) {
    ClassBuilder b;
    b.method(0x01, "run", "()V");
    b.method(0x01, "run", "(I)V");
    b.method(0x01, "run", "(J)V");
    b.method(0x01, "stop", "()V");
    auto c = readClass(b.build());
    bool ambiguous = false;
    MethodInfo* run = c->findMethodByName(ZString("run"), &ambiguous);
    EXPECT_EQ(run, c->getMethods()[0]);
    // With several overloads the first one in class order is returned and the flag tells the
    // caller that there are more. The next lookup must set the flag back to false.
    EXPECT_TRUE(ambiguous);
    EXPECT_EQ(c->findMethodByName(ZString("stop"), &ambiguous), c->getMethods()[3]);
    EXPECT_FALSE(ambiguous);
    EXPECT_EQ(c->findMethodByName(ZString("none"), &ambiguous), nullptr);
    EXPECT_EQ(c->findMethod(ZString("run"), ZString("(J)V")), c->getMethods()[2]);
    EXPECT_EQ(c->findMethod(ZString("run"), ZString("(D)V")), nullptr);
    EXPECT_EQ(c->getOrAddMethod(ZString("run"), ZString("(I)V"), 1), 1);
    // The result is a method index: the four built methods occupy 0 to 3, so the new one gets 4.
    // Access flags 9 are public (1) plus static (8).
    EXPECT_EQ(c->getOrAddMethod(ZString("added"), ZString("()V"), 9), 4);
    EXPECT_TRUE(c->getMethods()[4]->isStatic());
    EXPECT_EQ(c->getMethods()[4]->getAttributes().size, 0);
    EXPECT_NE(fatalLineOf([&] { c->findMethodByName(ZString("run"), nullptr); }).find("value is NULL"),
              std::string::npos);
}

// A pool of 65535 entries is full: an equal constant is still found, a new
// one raises ConstantPoolFull and leaves the pool as it was (a Long or
// Double needs two free entries).
TEST(ClassFileTest, AFullPoolTakesNoNewConstant) {
    auto c = readClass(ClassBuilder().build());
    const i32 utf8 = c->getOrAddUtf8(ZString("kept"));
    // Fills the pool up to index 65533. Each filler holds its own index as value, so none equals
    // the negative integers or the Long requested below.
    for (i32 i = c->getConstantPool().size; i < 65534; i++) c->getConstantPool().add(new ConstantIntInfo(i));
    // One index is still free here, but a Long needs two, so it must fail without taking the last
    // one.
    EXPECT_THROW(c->getOrAddLong(5), ConstantPoolFull);
    EXPECT_EQ(c->getConstantPool().size, 65534);
    c->getOrAddInteger(-1);
    EXPECT_EQ(c->getConstantPool().size, 65535);
    EXPECT_EQ(c->getOrAddUtf8(ZString("kept")), utf8);
    EXPECT_EQ(c->getOrAddInteger(-1), 65534) << "found";
    // Each call asks for a constant the pool lacks. The text "kept" exists, so the calls that use
    // it fail for want of their own entries, not because of a missing text.
    const std::vector<std::function<void()>> additions = {
        [&] { c->getOrAddUtf8(ZString("new")); },
        [&] { c->getOrAddClass(utf8); },
        [&] { c->getOrAddNameAndType(utf8, utf8); },
        [&] { c->getOrAddMethodRef(c->getThisClassIndex(), utf8, utf8); },
        [&] { c->getOrAddString(ZString("kept")); },
        [&] { c->getOrAddInteger(-2); },
        [&] { c->getOrAddLong(5); },
    };
    for (size_t i = 0; i < additions.size(); i++) {
        EXPECT_THROW(additions[i](), ConstantPoolFull) << i;
        EXPECT_EQ(c->getConstantPool().size, 65535) << i;
    }
    EXPECT_EQ(readClass(writeClass(*c))->getConstantPool().size, 65535);
}

TEST(ClassFileTest, PoolBeyond65535EntriesIsFatalAtWrite) {
    auto c = readClass(ClassBuilder().build());
    for (i32 i = c->getConstantPool().size; i < 65535; i++) c->getConstantPool().add(new ConstantIntInfo(i));
    EXPECT_EQ(c->getConstantPool().size, 65535);
    // 65535 is the largest count that fits the two-byte field, so a pool of this size must still
    // survive writing and reading.
    EXPECT_EQ(readClass(writeClass(*c))->getConstantPool().size, 65535);
    c->getConstantPool().add(new ConstantIntInfo(-1));  // past the editing, which refuses it
    ZVector<unsigned char> v;
    DataOutput out(&v);
    std::string line = fatalLineOf([&] { c->write(out); });
    EXPECT_NE(line.find("constant pool too large: 65536 entries"), std::string::npos) << line;
    // The count has to be checked before the first byte goes out, or the caller would be left with
    // half a class.
    EXPECT_EQ(v.size, 0) << "nothing is written";
}

TEST(ClassFileTest, EveryTruncationIsAFatalErrorThatFreesWhatWasRead) {
    // Under the leak checker of the sanitizer build, this also shows that
    // nothing read before the failure is lost.
    for (int major : {49, 52}) {
        std::vector<uint8_t> bytes = richClass(major).build();
        LogCapture log;
        // Tries each proper prefix, from the empty file to one byte short of the whole. Only
        // ZORRuntimeException counts as a fatal error; another exception type would fail the test.
        for (size_t n = 0; n < bytes.size(); n++) {
            std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(n));
            bool fatal = false;
            try {
                readClass(prefix);
            } catch (const ZORRuntimeException&) {
                fatal = true;
            }
            EXPECT_TRUE(fatal) << "major " << major << ", " << n << " of " << bytes.size() << " bytes";
        }
    }
}

TEST(ClassFileTest, StructuralViolationsAreFatal) {
    std::vector<uint8_t> noThisClass = ClassBuilder().build();
    // This class ends in six two-byte fields: this class, super class, and the counts of
    // interfaces, fields, methods and attributes, all four zero. The index of this class therefore
    // starts 12 bytes before the end.
    noThisClass[noThisClass.size() - 12] = 0;  // this class index high byte
    noThisClass[noThisClass.size() - 11] = 0;
    EXPECT_NE(fatalLineOf([&] { readClass(noThisClass); }).find("error at ClassFile:"), std::string::npos);
}

}  // namespace
