// The least forms of the replay targets whose collectors are not built yet.
// Each keeps the name and signature of the function it stands for.
#include "database/EventReplay.h"
#include "database/Tracing.h"

// CPU tracing is not built yet: no traced event is ever appended, and
// there are no open tracing frames to close or reopen.
void setTracingStack(ThreadInfo*, ScopedLock&, i32, i64, i64, i32) {}
void processMethodEnter(ThreadInfo*, i32, i64, i32, i32) {}
void processMethodExit(ThreadInfo*, i32, i64, i32) {}
void popAllFrames(ThreadInfo*) {}
void pushStackStartTimes(ThreadInfo*) {}
void pushStackStartTimesAt(ThreadInfo*, i64, i64) {}
