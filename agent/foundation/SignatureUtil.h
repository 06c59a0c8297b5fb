#pragma once

#include "foundation/ZString.h"

// The Java type name of a field descriptor or of an internal or array class
// name: "[[I" gives "int[][]", "Ljava/util/Map$Entry;" gives
// "java.util.Map$Entry", "java/lang/String" gives "java.lang.String".
ZString& descriptorToJavaType(ZString& out, const char* descriptor);
ZString& javaTypeNameOf(ZString& out, const ZString& descriptor);
// The short names a method pattern may use for common classes become
// qualified in place: String, String[], Object, Object[], Class (e.g.
// "String" gives "java.lang.String"); every other text stays.
void qualifyShortTypeName(ZString& text);
// The Java name of a method descriptor's return type: "(I)[J" gives "long[]";
// "void" when there is no ')' or it stands first.
ZString& descriptorToJavaReturnType(ZString& out, const ZString& methodDescriptor);
// The parameter list in Java notation: "(I[Ljava/lang/String;J)V" gives
// "(int, java.lang.String[], long)"; "()" without a ')'.
ZString& descriptorToJavaParameters(ZString& out, const ZString& methodDescriptor);
