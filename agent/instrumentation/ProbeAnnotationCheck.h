#pragma once

#include "foundation/ZString.h"

class ClassFile;

// Whether the probe annotations of a class have the shapes the probe parser
// reads: a class compiled against other annotation types than ours gives
// the reason in *problem instead of a failure of the class reader. First the
// class's own annotations, then those on the parameters of its callbacks.
bool probeClassAnnotationsWellFormed(ClassFile& classFile, ZString* problem);
bool callbackAnnotationsWellFormed(ClassFile& classFile, ZString* problem);
