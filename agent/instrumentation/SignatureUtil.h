#pragma once

#include "foundation/ZString.h"

// The Java type name of a field descriptor or of an internal or array class
// name: "[[I" gives "int[][]", "Ljava/util/Map$Entry;" gives
// "java.util.Map$Entry", "java/lang/String" gives "java.lang.String".
ZString& descriptorToJavaType(ZString& out, const char* descriptor);
ZString& javaTypeNameOf(ZString& out, const ZString& descriptor);
