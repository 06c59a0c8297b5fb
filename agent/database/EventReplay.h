#pragma once

#include "foundation/Types.h"

class ScopedLock;
class ThreadInfo;
#include "foundation/ZString.h"
struct EventRecord;

// What the replay of the thread event buffer (processEvents) does with each
// record kind: one function per kind, called under ourLock with the decoded
// words. Node words are already turned into global frames where the record
// names a frame (kinds 4 and 13); text objects are freed by the replay after
// the call. The collectors that own the data define these functions.

// Kind 1: the thread's whole traced stack at its first traced entry of an
// event generation.
void setTracingStack(ThreadInfo* thread, ScopedLock& lock, i32 node, i64 wallNs, i64 cpuNs, i32 generation);
// Kinds 2 and 3.
void processMethodEnter(ThreadInfo* thread, i32 methodId, i64 time, i32 eventGeneration, i32 line);
void processMethodExit(ThreadInfo* thread, i32 methodId, i64 time, i32 eventGeneration);

// Kinds 4 to 9: event-table rows. frame is the node's global frame, or the
// thread's tracing frame for node -1; threadSerial is the buffer owner's.
EventRecord* createEventRow(ScopedLock& lock, i32 table, i32 row, i64 uptimeNs, i32 frame, i32 threadSerial);
void closeEventRow(ScopedLock& lock, i32 table, i32 row, i64 uptimeNs, ZString* text);
void deleteEventRowById(ScopedLock& lock, i32 table, i32 row);
void setEventIntColumn(ScopedLock& lock, i32 table, i32 row, i32 column, i32 value);
void setEventLongColumn(ScopedLock& lock, i32 table, i32 row, i32 column, i64 value);
void setEventStringColumn(ScopedLock& lock, i32 table, i32 row, i32 column, ZString* text);

// Kind 10.
void processExceptionEvent(ThreadInfo* thread, i32 throwNode, i32 catchNode, i32 classNameId, i32 objectId);
// Kinds 11 and 12.
void onMonitorStart(ThreadInfo* thread, ScopedLock& lock, i32 classId, i32 node, i64 timeNs, i32 owner);
void onMonitorEnd(ThreadInfo* thread, ScopedLock& lock, i32 classId, i32 node, i64 timeNs);
