// The method-pattern parser: the parts it yields and its error texts.
#include <gtest/gtest.h>

#include <string>

#include "classfile/MethodPattern.h"
#include "foundation/SignatureUtil.h"

namespace {

// Copies by length and does not depend on a terminating zero.
std::string text(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

// The parts in the order in which parseMethodPattern returns them, with the error first. It is
// empty for a valid pattern.
struct Parsed {
    std::string error, cls, method, params, ret, classAnnotation, methodAnnotation;
};

Parsed parse(const char* pattern) {
    ZString error, cls, method, params, ret, ca, ma;
    parseMethodPattern(error, ZString(pattern), cls, method, params, ret, ca, ma);
    // Filled by position, and all members are strings, so a changed order in Parsed would still
    // compile but mix up the parts.
    return {text(error), text(cls), text(method), text(params), text(ret), text(ca), text(ma)};
}

TEST(MethodPattern, ValidPatternsAndTheirParts) {
    struct Row {
        const char* pattern;
        Parsed expected;
    };
    // A missing return type reads back as * and a missing annotation as empty text. String, Object
    // and Class gain their package, also before array brackets, while int and void stay as they
    // are. Blanks around the parts are dropped. An empty piece between two commas is skipped, so
    // (int,,long) becomes (int, long). Bytes above 0x7F are accepted in names.
    const Row rows[] = {
        {"com.foo.*:*(*)", {"", "com.foo.*", "*", "(*)", "*", "", ""}},
        {"@ann.Tagged com.foo.*:@ann.Traced *(String, int[])String",
         {"", "com.foo.*", "*", "(java.lang.String, int[])", "java.lang.String", "ann.Tagged", "ann.Traced"}},
        {"Foo:bar()", {"", "Foo", "bar", "()", "*", "", ""}},
        {"Foo:bar( )", {"", "Foo", "bar", "()", "*", "", ""}},
        {"Foo:bar(int,,long)", {"", "Foo", "bar", "(int, long)", "*", "", ""}},
        {"Foo:<init>(*)", {"", "Foo", "<init>", "(*)", "*", "", ""}},
        {"Foo:<clinit>()", {"", "Foo", "<clinit>", "()", "*", "", ""}},
        {"  a.B : m ( Object[] , Class ) void ", {"", "a.B", "m", "(java.lang.Object[], java.lang.Class)", "void", "", ""}},
        {"a.B:m(*[], java.lang.String[][])Object[]",
         {"", "a.B", "m", "(*[], java.lang.String[][])", "java.lang.Object[]", "", ""}},
        // Annotation patterns take wildcards on methods as on classes.
        {"@ann.* a.B:@com.*.Traced m()", {"", "a.B", "m", "()", "*", "ann.*", "com.*.Traced"}},
        {"a.\xc3\xa9t\xc3\xa9:$m_1()", {"", "a.\xc3\xa9t\xc3\xa9", "$m_1", "()", "*", "", ""}},
    };
    for (const Row& r : rows) {
        // The parts are compared one by one, so a failure shows which of them is wrong and for
        // which pattern.
        const Parsed p = parse(r.pattern);
        EXPECT_EQ(p.error, r.expected.error) << r.pattern;
        EXPECT_EQ(p.cls, r.expected.cls) << r.pattern;
        EXPECT_EQ(p.method, r.expected.method) << r.pattern;
        EXPECT_EQ(p.params, r.expected.params) << r.pattern;
        EXPECT_EQ(p.ret, r.expected.ret) << r.pattern;
        EXPECT_EQ(p.classAnnotation, r.expected.classAnnotation) << r.pattern;
        EXPECT_EQ(p.methodAnnotation, r.expected.methodAnnotation) << r.pattern;
    }
}

TEST(MethodPattern, ErrorTexts) {
    // Reported when the colon and the two parentheses are not all there in this order. Foo(:bar)
    // has all three, but its colon comes after the opening parenthesis.
    const char* syntax = "invalid pattern syntax, must be <class>:<method>(<params>)";
    struct Row {
        const char* pattern;
        std::string error;
    };
    // Past the syntax check, the message ends with the piece that was refused, already trimmed. A
    // blank between commas is such a piece and leaves nothing after the colon, unlike the wholly
    // empty one that the valid patterns allow. An annotation needs a name, a space and then a
    // pattern, so @Ann:bar() gets the message about that form and not one about the class name.
    const Row rows[] = {
        {"Foo.bar(int)", syntax},
        {"Foo:bar)int(", syntax},
        {"Foo:bar", syntax},
        {"Foo(:bar)", syntax},
        {"", syntax},
        {"com..Foo:bar()", "class name pattern is invalid: com..Foo"},
        {".Foo:bar()", "class name pattern is invalid: .Foo"},
        {"Foo.:bar()", "class name pattern is invalid: Foo."},
        {"1Foo:bar()", "class name pattern is invalid: 1Foo"},
        {":bar()", "class name pattern is invalid: "},
        {"@ Foo:bar()", "class pattern with annotation is invalid, must be: @<annotation pattern> <class pattern>"},
        {"@Ann:bar()", "class pattern with annotation is invalid, must be: @<annotation pattern> <class pattern>"},
        {"@a..b Foo:bar()", "class annotation pattern is invalid: a..b"},
        {"Foo:@Ann()", "method pattern with annotation is invalid, must be: @<annotation pattern> <method pattern>"},
        {"Foo:<x>()", "method name pattern is invalid: <x>"},
        {"Foo:a.b()", "method name pattern is invalid: a.b"},
        {"Foo:@a..b m()", "method annotation pattern is invalid: a..b"},
        {"Foo:bar(int[)", "parameter pattern is invalid: int["},
        {"Foo:bar(int])", "parameter pattern is invalid: int]"},
        {"Foo:bar([])", "parameter pattern is invalid: []"},
        {"Foo:bar(int[[]])", "parameter pattern is invalid: int[[]]"},
        {"Foo:bar(int, ,long)", "parameter pattern is invalid: "},
        {"Foo:bar()int[", "return type pattern is invalid: int["},
        {"Foo:bar()a b", "return type pattern is invalid: a b"},
    };
    // The whole text is compared, so a change of wording in the parser has to be repeated here.
    for (const Row& r : rows) EXPECT_EQ(parse(r.pattern).error, r.error) << r.pattern;
}

TEST(MethodPattern, PiecesOfTheGrammar) {
    struct Row {
        const char* text;
        // The expected answers in the order of the four checks below; the first two differ in
        // whether * is allowed.
        bool identifierWithWildcard, identifierPlain, qualifiedPlain, type;
    };
    // A dot needs the qualified form, and a..b fails everywhere because one of its segments is
    // empty. A type may also have wildcards and brackets, as long as the brackets pair up: *[*]
    // passes and int[]] does not.
    const Row rows[] = {
        {"abc", true, true, true, true},     {"*", true, false, false, true},   {"a*b", true, false, false, true},
        {"_$9", true, true, true, true},     {"9a", false, false, false, false}, {"a.b", false, false, true, true},
        {"a..b", false, false, false, false}, {"", false, false, false, false},  {"int[]", false, false, false, true},
        {"*[*]", false, false, false, true}, {"int[]]", false, false, false, false},
    };
    for (const Row& r : rows) {
        const ZString t(r.text);
        EXPECT_EQ(isJavaIdentifierPattern(t, true), r.identifierWithWildcard) << r.text;
        EXPECT_EQ(isJavaIdentifierPattern(t, false), r.identifierPlain) << r.text;
        EXPECT_EQ(isQualifiedNamePattern(t, false), r.qualifiedPlain) << r.text;
        EXPECT_EQ(isTypePattern(t), r.type) << r.text;
    }
    ZString s("String[]");
    // Changes its argument in place and looks past the array brackets. The name has to match as a
    // whole: Strings merely begins like String and stays unqualified.
    qualifyShortTypeName(s);
    EXPECT_EQ(text(s), "java.lang.String[]");
    ZString other("Strings");
    qualifyShortTypeName(other);
    EXPECT_EQ(text(other), "Strings");
}

}  // namespace
