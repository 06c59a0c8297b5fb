#pragma once

#include "foundation/ZString.h"

class ClassFile;

// Whether the probe annotations of a class (its own and those on the
// parameters of its callbacks) have the shapes the probe parser reads: a
// class compiled against other annotation types than ours gives the reason
// in *problem instead of a failure of the class reader.
bool probeAnnotationsWellFormed(ClassFile& classFile, ZString* problem);
