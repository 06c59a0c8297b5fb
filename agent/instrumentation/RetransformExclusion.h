#pragma once

#include "foundation/StringSet.h"
#include "foundation/ZString.h"

// Java names of the classes that have a method too large for the tracing
// rewrite to give it line calls always; every change of the CPU mode
// retransforms them. Only grows; used under ourLock.
extern StringSet& largeMethodClasses;

// True for the classes no retransformation may touch (lambda forms and
// lambda proxies); logs "warning: special class will not be retransformed: "
// with the name when it says so.
bool isNonRetransformableClass(const ZString& javaName);
