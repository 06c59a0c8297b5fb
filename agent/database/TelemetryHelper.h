#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Adds one named value to the "snapshot" table (Callback.addSnapshotInfo).
void addTelemetryValue(const ZString& name, i64 value);
