#pragma once

#include "foundation/Types.h"
#include "foundation/ZMap.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"

class DB;
class ScopedLock;

// Every text of the database lives once in the "string" table; records refer
// to it by string id. All operations run under ourLock.

// The string id of text (0 for null), creating its record when new.
i32 intern(const char* text, bool pin);
// Keeps id from ever being collected; logs "SP: pin <text>" once per id.
void pin(i32 id, const char* text);
// Removes the strings no record refers to, once the pool has grown enough.
void collectStrings(ScopedLock& lock);

// The text of string record id, or defaultText when that record has no text.
ZString& stringById(DB* db, ZString& out, i32 id, const char* defaultText);

extern ZMap<const char*, i32>& stringIds;
extern ZSet<i32>& pinnedStrings;
extern i32 lastCollectSize;
extern i32 collectCount;
