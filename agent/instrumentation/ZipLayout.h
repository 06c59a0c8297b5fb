#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The layout of an archive on the probe class path, checked before probe
// classes are read from it: the JVM's own readers refuse an archive whole
// for faults the archive item reader passes over (an item of a compression
// method other than stored or deflated, an encrypted item, an end record
// whose counts, sizes or comment length disagree with the file), so a probe
// read from such an archive would be registered and then never load.
enum class ZipLayout {
    Unreadable,  // cannot be opened, not a regular file, or no archive at all
    Malformed,   // an archive the JVM cannot read; the reason says why
    Sound,
};

// Opens the file without blocking and reads its end record and central
// directory (each bounded by the file's size).
ZipLayout checkZipLayout(const ZString& path, ZString* reason);
