#pragma once

#include <jni.h>

#include <atomic>

#include "foundation/Types.h"
#include "foundation/ZString.h"

class ThreadInfo;

// The player side of event-table rows: every row operation becomes a command
// record in the calling thread's event buffer (event kinds 4 to 9), appended
// without a lock; the replay applies it to the database. Threads without a
// record of their own, and the threads of the JVM's start phase, share one
// pseudo thread's buffer and take ourLock for it.
//
// Texts handed in are heap copies that the command takes over; a command
// that is dropped frees its text at once.

// The id of the built-in "Message" table: -2 until it is created, then the
// result of the creation (a negative one keeps the channel closed, except -2
// for out of memory, which tries again at the next message).
extern std::atomic<i32> messageTableId;

// The new row id, or 0 when the row is refused (no such table, its root at
// the row limit, an agent thread writing elsewhere than "Message").
i32 appendCreateRow(JNIEnv* env, i32 table);
void appendCloseRow(JNIEnv* env, i32 table, i32 row, bool noTime, ZString* text);
void appendDeleteRow(JNIEnv* env, i32 table, i32 row);
void appendSetInt32Column(JNIEnv* env, i32 table, i32 row, i32 column, i32 value);
void appendSetLongColumn(JNIEnv* env, i32 table, i32 row, i32 column, i64 value);
void appendSetStringColumn(JNIEnv* env, i32 table, i32 row, i32 column, ZString* text);
// One row of the "Message" table (created at the first message).
void appendMessage(JNIEnv* env, const ZString& category, const ZString& message, const ZString& detail);

// The call-tree node of the calling thread's current stack in target's tree
// (created when missing); 0 outside the JVM's live phase.
i32 rowStackNode(JNIEnv* env, ThreadInfo* target);
