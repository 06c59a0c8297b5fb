/*
 * Splits a pattern of the form class:method(parameters), with optional annotations and return
 * type, into its parts and checks them. parseMethodPattern cuts the text at its separators,
 * handles class, method, return type and parameters in that order and stops at the first error.
 * The checks build on each other: a type is a qualified name with an optional array suffix, and a
 * qualified name is identifiers joined by dots.
 */
#include "classfile/MethodPattern.h"

#include <cstring>

#include "foundation/CommonUtils.h"
#include "foundation/SignatureUtil.h"
#include "foundation/ZVector.h"

namespace {

// Bytes from 128 up, which make up non-ASCII characters in UTF-8, are accepted without decoding.
// The parameter is unsigned because a plain char may be negative there.
bool isIdentifierStart(unsigned char c, bool allowWildcard) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c >= 128 ||
           (allowWildcard && c == '*');
}

i32 indexOfChar(const ZString& text, char c) {
    for (i32 i = 0; i < text.length; i++) {
        if (text.text[i] == c) return i;
    }
    return -1;
}

bool contains(const ZString& text, const char* part) {
    return ZString::indexOf(text.text, text.length, part, static_cast<i32>(std::strlen(part))) != -1;
}

// Splits "@<annotation> <name>" at its last blank; false when there is no
// blank after the annotation.
bool splitAnnotation(const ZString& part, ZString& annotation, ZString& name) {
    i32 blank = -1;
    for (i32 i = part.length - 1; i >= 0; i--) {
        if (part.text[i] == ' ') {
            blank = i;
            break;
        }
    }
    // The text starts with '@', so a blank at 1 or before leaves no annotation. In "@a.B run" the
    // last blank is at 4, which gives a.B and run.
    if (blank <= 1) return false;
    annotation = trim(part.substring(1, blank));
    name = part.substring(blank + 1);
    return true;
}

}  // namespace

bool isJavaIdentifierPattern(const ZString& text, bool allowWildcard) {
    if (text.length == 0 || text.text[0] == '.' || text.text[text.length - 1] == '.') return false;
    if (!isIdentifierStart(static_cast<unsigned char>(text.text[0]), allowWildcard)) return false;
    for (i32 i = 1; i < text.length; i++) {
        const unsigned char c = static_cast<unsigned char>(text.text[i]);
        if (!isIdentifierStart(c, allowWildcard) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

bool isQualifiedNamePattern(const ZString& text, bool allowWildcard) {
    if (text.length == 0 || text.text[0] == '.' || text.text[text.length - 1] == '.') return false;
    if (contains(text, "..")) return false;
    i32 start = 0;
    // The loop goes one step past the end so that the last segment is checked too: a.b is tested
    // as [0, 1) and [2, 3).
    for (i32 i = 0; i <= text.length; i++) {
        if (i == text.length || text.text[i] == '.') {
            if (!isJavaIdentifierPattern(text.substring(start, i), allowWildcard)) return false;
            start = i + 1;
        }
    }
    return true;
}

bool isTypePattern(const ZString& text) {
    i32 suffix = -1;
    for (i32 i = 0; i < text.length; i++) {
        if (text.text[i] == '[' || text.text[i] == ']') {
            suffix = i;
            break;
        }
    }
    if (suffix == -1) return isQualifiedNamePattern(text, true);
    if (!isQualifiedNamePattern(text.substring(0, suffix), true)) return false;
    const ZString tail = text.substring(suffix);
    // The suffix may not begin with ']', end with '[' or double a bracket: int[], int[*] and
    // int[][] pass, int[[]] and int][ do not.
    if (tail.text[0] == ']' || tail.text[tail.length - 1] == '[') return false;
    if (contains(tail, "[[") || contains(tail, "]]")) return false;
    for (i32 i = 0; i < tail.length; i++) {
        const char c = tail.text[i];
        if (c != '[' && c != ']' && c != '*') return false;
    }
    return true;
}

void parseMethodPattern(ZString& error, const ZString& pattern, ZString& classPattern, ZString& methodPattern,
                        ZString& parametersPattern, ZString& returnTypePattern, ZString& classAnnotationPattern,
                        ZString& methodAnnotationPattern) {
    const i32 colonIndex = indexOfChar(pattern, ':');
    const i32 openIndex = indexOfChar(pattern, '(');
    const i32 closeIndex = indexOfChar(pattern, ')');
    // Each position is that of the first occurrence, and they must come in the order ':', '(',
    // ')', because the substring calls below cut between them.
    if (colonIndex == -1 || openIndex == -1 || closeIndex == -1 || openIndex <= colonIndex ||
        closeIndex <= openIndex) {
        error = ZString("invalid pattern syntax, must be <class>:<method>(<params>)");
        return;
    }

    const ZString classPart = trim(pattern.substring(0, colonIndex));
    if (classPart.startsWith("@")) {
        if (!splitAnnotation(classPart, classAnnotationPattern, classPattern)) {
            error = ZString("class pattern with annotation is invalid, must be: @<annotation pattern> <class pattern>");
            return;
        }
    } else {
        classPattern = classPart;
    }
    if (!isQualifiedNamePattern(classPattern, true)) {
        error = ZString("class name pattern is invalid: ") + classPattern;
        return;
    }
    // The annotation strings are set only when a part starts with '@', so they must be empty on
    // entry for a pattern without one.
    if (classAnnotationPattern.length != 0 && !isQualifiedNamePattern(classAnnotationPattern, true)) {
        error = ZString("class annotation pattern is invalid: ") + classAnnotationPattern;
        return;
    }

    const ZString methodPart = trim(pattern.substring(colonIndex + 1, openIndex));
    if (methodPart.startsWith("@")) {
        if (!splitAnnotation(methodPart, methodAnnotationPattern, methodPattern)) {
            error = ZString(
                "method pattern with annotation is invalid, must be: @<annotation pattern> <method pattern>");
            return;
        }
    } else {
        methodPattern = methodPart;
    }
    // The JVM's names for constructors and class initializers contain '<' and '>', which the
    // identifier check refuses, so they are allowed by name.
    if (!isJavaIdentifierPattern(methodPattern, true) && !methodPattern.equals("<init>") &&
        !methodPattern.equals("<clinit>")) {
        error = ZString("method name pattern is invalid: ") + methodPattern;
        return;
    }
    // Annotation patterns take wildcards in both places.
    if (methodAnnotationPattern.length != 0 && !isQualifiedNamePattern(methodAnnotationPattern, true)) {
        error = ZString("method annotation pattern is invalid: ") + methodAnnotationPattern;
        return;
    }

    const ZString trimmed = trim(pattern);
    // Text that ends with ')' names no return type, and the pattern becomes the wildcard.
    if (trimmed.length > 0 && trimmed.text[trimmed.length - 1] == ')') {
        returnTypePattern = ZString("*");
    } else {
        returnTypePattern = trim(pattern.substring(closeIndex + 1));
        if (!isTypePattern(returnTypePattern)) {
            error = ZString("return type pattern is invalid: ") + returnTypePattern;
            return;
        }
        qualifyShortTypeName(returnTypePattern);
    }

    ZVector<ZString> pieces;
    split(pattern.substring(openIndex + 1, closeIndex), ",", pieces);
    parametersPattern = ZString("(");
    for (i32 i = 0; i < pieces.size; i++) {
        ZString piece = trim(pieces[i]);
        // A single blank piece means no parameters and leaves "()"; among two or more pieces a
        // blank one fails the type check.
        if (pieces.size == 1 && piece.length == 0) break;
        if (i > 0) parametersPattern.append(", ");
        if (!isTypePattern(piece)) {
            error = ZString("parameter pattern is invalid: ") + piece;
            return;
        }
        qualifyShortTypeName(piece);
        parametersPattern.append(piece);
    }
    parametersPattern.append(')');
    // An empty error is the sign of success. On the earlier returns the output strings may be
    // partly filled.
    error = ZString();
}

// The parts are parsed into locals and dropped; an empty result means the pattern was accepted.
ZString methodPatternError(const ZString& pattern) {
    ZString error, classPart, methodPart, parameters, returnType, classAnnotation, methodAnnotation;
    parseMethodPattern(error, pattern, classPart, methodPart, parameters, returnType, classAnnotation,
                       methodAnnotation);
    return error;
}
