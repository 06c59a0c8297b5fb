#pragma once

#include <jni.h>

#include "foundation/Types.h"
#include "foundation/ZString.h"

class ScopedLock;
class TopProbe;

// The built-in class-loading probe: a row of the "Class Loading" table for
// every class that is prepared, and one for every recorded class that is
// unloaded.

inline constexpr const char* kClassLoadingProbeName = "com.zorvane.probes.builtin.ClassLoading";

// -1 until the table exists.
extern i32 classLoadingTableId;
// Null until the probe class is met.
extern TopProbe* classLoadingProbe;

// Creates the table once (a failure to get an id is logged and retried at the
// next call) and enters it in the probe's list of tables.
void createClassLoadingTable(const ZString& probeClassName);
