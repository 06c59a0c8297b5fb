#pragma once

#include <jni.h>

#include "foundation/Types.h"

// Object maps of the Java probes: a map (handle = its address, from
// createObjectMap) takes an object to a 32-bit event-row id without holding
// the object. Objects are known by a 64-bit id kept as their tag in
// objectMapEnv; when the JVM frees a tagged object its entries leave every
// map. A stored row id that was released in the meantime counts as gone
// (negative values never do).
//
// Locks: "JavaObjectMapLock" (the maps and the live row ids),
// "JavaObjectMapLock2" (id assignment), "JavaObjectMapLock3" (the live
// object ids); none is held together with another.

// A new empty map; its handle is its address.
i64 createObjectMap();
// Frees the map of a handle (its row ids no longer count as live); 0 and
// handles that are no map are ignored (the latter logged once each).
void deleteObjectMap(i64 handle);
// The row id the map keeps for the object (0: none, or one released since).
i32 objectMapGet(i64 handle, jobject object);
// Keeps value for the object (0 removes its entry) and answers the value
// before; with compare only when that value is expected (a released one
// counts as 0), else the map is left and the value before is answered.
i32 objectMapPut(i64 handle, jobject object, i32 value, bool compare, i32 expected);
// Whether an object id handed out is still an object's.
bool isLiveObjectId(i64 id);

// The object's id, assigned (and its tag set) on first request; 0 when the
// tag cannot be read or set.
i64 objectIdOf(jobject object);
// The ObjectFree event of objectMapEnv: the object's entries leave every map.
void onObjectMapObjectFree(i64 tag);
// An event row was deleted: its id is no longer a live value (0 ignored).
void releaseObjectId(i32 rowId);
// Negative values are alive; others while they are in the live row ids.
// Callers hold "JavaObjectMapLock".
bool isObjectIdAlive(i32 value);

// The number of maps that exist, and of the entries of one (0 for a handle
// that is no map): for tests.
i32 objectMapCount();
i32 objectMapSize(i64 handle);
// The number of row ids that count as live, and (tests only) the counter
// the next object id is made from.
i32 liveRowIdCount();
void setLastObjectId(i64 id);
