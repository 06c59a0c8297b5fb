/*
 * Keeps the set of class names with large methods and picks out, by package prefix or name marker,
 * the classes that stay out of retransformation.
 */
#include "instrumentation/RetransformExclusion.h"

#include "foundation/AgentLog.h"

// Allocated once and never deleted, so it outlives static destruction.
StringSet& largeMethodClasses = *new StringSet();

bool isNonRetransformableClass(const ZString& javaName) {
    static const char kLambdaMarker[] = "$$Lambda$";
    const bool special = javaName.startsWith("java.lang.invoke.LambdaForm") ||
                         ZString::indexOf(javaName.text, javaName.length, kLambdaMarker,
                                          static_cast<i32>(sizeof(kLambdaMarker) - 1)) != -1;
    if (special) logMessage(ZString("warning: special class will not be retransformed: ") + javaName);
    return special;
}
