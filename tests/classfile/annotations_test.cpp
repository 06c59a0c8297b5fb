/*
 * Checks how the class model reads annotations from classes compiled by javac, found below
 * ZOR_CLASSFILE_TEST_CLASSES. A test loads a class by name, picks methods out of it and compares
 * what the model reports with literal expectations: matches of type patterns, the settings of
 * probe classes and the kinds of callback parameters. The last test feeds a hand-made annotation
 * body to the reader and expects a fatal failure.
 */
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClassBytes.h"
#include "FatalText.h"
#include "classfile/Annotations.h"
#include "classfile/CallbackParameter.h"
#include "classfile/ClassFile.h"
#include "classfile/MethodInfo.h"

namespace {

// A class compiled by the build with javac against the probe annotations.
std::unique_ptr<LoadedClass> compiled(const std::string& name) {
    // The names given here are relative to the probes package; a nested class is named with its
    // dollar sign, as in PlainClass$Inner.
    std::string path = std::string(ZOR_CLASSFILE_TEST_CLASSES) + "/com/zorvane/tests/classfile/probes/" + name + ".class";
    std::ifstream in(path, std::ios::binary);
    std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable file gives an empty vector, and this names the path in the test output. It is
    // an EXPECT because the fatal ASSERT forms can be used only in functions that return void.
    EXPECT_FALSE(bytes.empty()) << path;
    return std::make_unique<LoadedClass>(bytes);
}

// The name alone must identify the method, as no descriptor is given. The ambiguous flag is
// required by the call but not looked at.
MethodInfo* methodNamed(LoadedClass& c, const char* name) {
    bool ambiguous = false;
    MethodInfo* m = c.classFile->findMethodByName(ZString(name), &ambiguous);
    EXPECT_NE(m, nullptr) << name;
    return m;
}

// Copies the strings so that a whole list can be compared in one expectation, which also checks
// its order and length.
std::vector<std::string> texts(const ZVector<ZString>& list) {
    std::vector<std::string> out;
    for (i32 i = 0; i < list.size; i++) out.push_back(list[i].text);
    return out;
}

TEST(Annotations, SearchesMatchTypeDescriptorsWithWildcards) {
    std::unique_ptr<LoadedClass> probe = compiled("ExampleProbe");
    ClassFile& cf = *probe->classFile;
    struct Case {
        const char* pattern;
        bool onClass;
    };
    // The patterns are matched against full descriptors, with the leading L and the final
    // semicolon. A star stands for any text at the end or at the start. The last two cases name
    // annotations the class itself does not carry.
    const Case cases[] = {
        {"", true},
        {"Lcom/zorvane/probes/MethodPattern;", true},
        {"Lcom/zorvane/probes/*", true},
        {"*DiscardThrownException;", true},
        {"Lcom/zorvane/tests/classfile/probes/Visible;", true},
        {"Lcom/zorvane/probes/Param;", false},
        {"Ljava/lang/Deprecated;", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cf.hasAnnotation(ZString(c.pattern)), c.onClass) << c.pattern;
    }
    // Methods: a visible one, an invisible one, and none at all.
    EXPECT_TRUE(methodNamed(*probe, "visibleMethod")->hasAnnotation(ZString("*Visible;")));
    EXPECT_TRUE(methodNamed(*probe, "invisibleMethod")->hasAnnotation(ZString("*Marker;")));
    // The method has an annotation, but not this one: a star at the start does not loosen the rest
    // of the pattern.
    EXPECT_FALSE(methodNamed(*probe, "invisibleMethod")->hasAnnotation(ZString("*Visible;")));
    // Even the bare star needs an annotation to match, and this method has none.
    EXPECT_FALSE(methodNamed(*probe, "plain")->hasAnnotation(ZString("*")));
    EXPECT_TRUE(methodNamed(*probe, "plain")->hasAnnotation(ZString("")));
    // Parameter annotations are no method annotations.
    EXPECT_FALSE(methodNamed(*probe, "onEnter")->hasAnnotation(ZString("*")));
}

TEST(Annotations, ProbeClassAnnotationsAfterSkippedElementValues) {
    std::unique_ptr<LoadedClass> probe = compiled("ExampleProbe");
    ZVector<ZString> patterns;
    // An entry put in beforehand shows that the reader appends to the list and does not clear it:
    // "kept" must still be first afterwards.
    patterns.add(ZString("kept"));
    ZVector<ZString> retransform;
    ZString instanceOf;
    bool discard = false;
    probe->classFile->readProbeClassAnnotations(&patterns, &instanceOf, &retransform, &discard);
    EXPECT_EQ(texts(patterns), (std::vector<std::string>{"kept", "java.util.List:add(*)", "com.example.*:run()"}));
    // The class name comes back with slashes, while the retransform names below keep their dots.
    // Code that compares the two has to convert one of them.
    EXPECT_STREQ(instanceOf.text, "java/util/List");
    EXPECT_EQ(texts(retransform), (std::vector<std::string>{"java.util.Collection", "java.lang.Iterable"}));
    EXPECT_TRUE(discard);
}

TEST(Annotations, ClassWithoutProbeAnnotationsChangesNothing) {
    std::unique_ptr<LoadedClass> plain = compiled("PlainClass");
    ZVector<ZString> patterns, retransform;
    // A value that no annotation supplies, so that any write by the reader would show.
    ZString instanceOf("x");
    bool discard = false;
    plain->classFile->readProbeClassAnnotations(&patterns, &instanceOf, &retransform, &discard);
    EXPECT_EQ(patterns.size, 0);
    EXPECT_STREQ(instanceOf.text, "x");
    EXPECT_FALSE(discard);
    EXPECT_FALSE(plain->classFile->hasAnnotation(ZString("*")));

    std::unique_ptr<LoadedClass> inner = compiled("PlainClass$Inner");
    // The same variables are passed on. Here the class does have a value, so "x" is replaced by
    // "a/b/C"; this shows that "x" survived above because there was nothing to read.
    inner->classFile->readProbeClassAnnotations(&patterns, &instanceOf, &retransform, &discard);
    EXPECT_STREQ(instanceOf.text, "a/b/C");
}

// One callback parameter as the model should report it: type is the declared descriptor, and index
// is -1 for every kind except CALLBACK_PARAM.
struct Expected {
    const char* type;
    int kind;
    int index;
    bool out;
};

void expectParameters(MethodInfo* m, const std::vector<Expected>& expected) {
    ZVector<CallbackParameter> list;
    m->getCallbackParameters(&list);
    // Stops before the loop when the sizes differ, since the loop indexes list by the expected
    // size. An ASSERT leaves only this helper; the calling test goes on with its next method.
    ASSERT_EQ(list.size, static_cast<i32>(expected.size())) << m->getName().text;
    for (size_t i = 0; i < expected.size(); i++) {
        const CallbackParameter& p = list[static_cast<i32>(i)];
        EXPECT_STREQ(p.type.text, expected[i].type) << "parameter " << i;
        EXPECT_EQ(p.kind, expected[i].kind) << "parameter " << i;
        EXPECT_EQ(p.index, expected[i].index) << "parameter " << i;
        EXPECT_EQ(p.out, expected[i].out) << "parameter " << i;
    }
}

TEST(Annotations, CallbackParametersFromTheirAnnotations) {
    std::unique_ptr<LoadedClass> probe = compiled("ExampleProbe");
    // One entry for each parameter, in declaration order. Parameters without a kind are listed
    // too, as CALLBACK_NONE, so that positions in the list stay equal to positions in the
    // signature. The J in the fourth place is such a case.
    expectParameters(methodNamed(*probe, "onEnter"), {
                                                         {"Ljava/lang/Object;", CALLBACK_THIS, -1, false},
                                                         {"[Ljava/lang/Object;", CALLBACK_PARAM, 2, true},
                                                         {"Ljava/lang/String;", CALLBACK_METHOD_NAME, -1, false},
                                                         {"J", CALLBACK_NONE, -1, false},
                                                         {"Ljava/lang/Object;", CALLBACK_AMBIGUOUS, -1, false},
                                                         {"I", CALLBACK_PARAM, 3, true},
                                                     });
    // Other kinds than above, each with index -1 and without the out mark.
    expectParameters(methodNamed(*probe, "onExit"),
                     {
                         {"Ljava/lang/Throwable;", CALLBACK_THROWN_EXCEPTION, -1, false},
                         {"I", CALLBACK_ON_ENTER_RESULT, -1, false},
                         {"J", CALLBACK_METHOD_TIME_MS, -1, false},
                         {"[Ljava/lang/Object;", CALLBACK_PARAMS, -1, false},
                         {"Ljava/lang/String;", CALLBACK_METHOD_SIGNATURE, -1, false},
                         {"[Ljava/lang/String;", CALLBACK_METHOD_PARAMETER_TYPES, -1, false},
                         {"Ljava/lang/Class;", CALLBACK_CLASS_REF, -1, false},
                     });
    // Visible parameter annotations are not read: no kind.
    expectParameters(methodNamed(*probe, "onVisible"), {
                                                           {"I", CALLBACK_NONE, -1, false},
                                                           {"Ljava/lang/String;", CALLBACK_NONE, -1, false},
                                                       });
    expectParameters(methodNamed(*probe, "plain"), {
                                                       {"I", CALLBACK_NONE, -1, false},
                                                       {"[Ljava/lang/String;", CALLBACK_NONE, -1, false},
                                                   });
}

TEST(Annotations, MalformedAnnotationBodiesAreFatal) {
    std::unique_ptr<LoadedClass> probe = compiled("ExampleProbe");
    // A MethodPattern annotation with two element pairs instead of the
    // single "value" is refused.
    ClassFile& cf = *probe->classFile;
    ZVector<unsigned char> body(16);
    // The type name must be in the pool of this class, because the body refers to it by index.
    i32 type = cf.getOrAddUtf8(ZString("Lcom/zorvane/probes/MethodPattern;"));
    // One annotation, its type index with the high byte first (300 would be 1 and 44), then a pair
    // count of 2.
    const u8 bytes[] = {0, 1, static_cast<u8>(type >> 8), static_cast<u8>(type), 0, 2};
    for (u8 b : bytes) body.add(b);
    DataInput in(&body);
    // Skips the annotation count and the type index. The reader is called with the input standing
    // at the pair count, which is where it starts.
    in.readUnsignedShort();
    in.readUnsignedShort();
    ZVector<ZString> list;
    EXPECT_NE(fatalText([&] { readStringArrayValue(in, cf.getConstantPool(), list); }).find("assertion failed"),
              std::string::npos);
}

}  // namespace
