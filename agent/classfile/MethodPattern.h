#pragma once

#include "foundation/ZString.h"

// The text form of a method pattern, shared by probes, method filters and
// the pattern validation natives:
//   [@<class annotation> ]<class>:[@<method annotation> ]<method>(<params>)[<return type>]
// with '*' as the wildcard everywhere and Java names ('.' separators). The
// parameter and return-type parts are normalised to the texts that
// descriptorToJavaParameters and descriptorToJavaType produce.

// Splits and checks a pattern. On success error is empty and the six parts
// are set (annotation parts empty when absent; parameters as "(a, b)"; the
// return type "*" when the pattern ends with ')'). On failure error holds
// the reason and the parts hold what was set before the failing step.
void parseMethodPattern(ZString& error, const ZString& pattern, ZString& classPattern, ZString& methodPattern,
                        ZString& parametersPattern, ZString& returnTypePattern, ZString& classAnnotationPattern,
                        ZString& methodAnnotationPattern);

// Not empty; first byte a letter, '$', '_', a byte of 128 or more (or '*'
// with wildcards); further bytes may also be digits; no '.'.
bool isJavaIdentifierPattern(const ZString& text, bool allowWildcard);
// Identifier patterns joined by single dots.
bool isQualifiedNamePattern(const ZString& text, bool allowWildcard);
// A qualified-name pattern with wildcards, optionally followed by an array
// suffix of '[', ']' and '*' (int[], java.lang.String[][], *[]).
bool isTypePattern(const ZString& text);

// The reason a pattern does not parse, or empty when it does (the answer of
// the pattern validation natives).
ZString methodPatternError(const ZString& pattern);
