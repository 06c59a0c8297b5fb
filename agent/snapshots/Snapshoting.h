#pragma once

#include <jni.h>

#include "foundation/Types.h"

// Callback.captureSnapshot: writes a performance snapshot (flags without
// 0x1) or a memory snapshot (flag 0x1) to the path, with progress frames to
// the socket (0: none; flag 0x800: none). The other Java threads are
// suspended and the database brought up to date first; every way out
// resumes them. Null when the snapshot was written completely, else the
// error text; a broken file is deleted unless the option _keep_broken was
// given.
jstring captureSnapshotToFile(JNIEnv* jni, jstring path, i32 progressSocket, i64 flags);
