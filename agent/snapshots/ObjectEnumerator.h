#pragma once

#include "foundation/CriticalSection.h"
#include "foundation/Types.h"

// The process-wide store of allocation records behind the object tags of the
// main JVMTI environment. Allocation recording is not built yet, so no
// object is ever tagged and the store stays empty: this is its least form.
class ObjectEnumerator {
 public:
    ObjectEnumerator();
    ObjectEnumerator(const ObjectEnumerator&) = delete;
    ObjectEnumerator& operator=(const ObjectEnumerator&) = delete;

    // An object with a non-zero tag was freed; no record stands behind a
    // tag yet, so nothing changes.
    static void onObjectFree(ObjectEnumerator* enumerator, i64 tag);

    CriticalSection lock;
};

// The one enumerator, created by the start-up before the database.
extern ObjectEnumerator* objectEnumerator;
