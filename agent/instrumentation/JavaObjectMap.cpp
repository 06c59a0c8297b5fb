// Object maps and object ids for the Java probes; their Callback natives
// (createObjectMap, deleteObjectMap, objectMapGet, objectMapPut, objectGetID,
// isLiveObjectID) stand with the other natives and call these operations.
#include "instrumentation/JavaObjectMap.h"

#include <jvmti.h>

#include <cstdio>
#include <new>

#include "database/DB.h"
#include "foundation/AgentLog.h"
#include "foundation/CriticalSection.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/JniUtils.h"
#include "foundation/ScopedLock.h"
#include "foundation/StringSet.h"
#include "foundation/ZMap.h"
#include "foundation/ZSet.h"
#include "foundation/ZVector.h"
#include "snapshots/ObjectEnumerator.h"

namespace {

const char* const kUnit = "JavaObjectMap.cpp";

// Keys are whole 64-bit object ids: 32 bits would make two objects one key
// after 2^32 ids, and ids never are 0.
using ObjectMap = ZMap<i64, i32>;

// The three locks and the containers below are created with new and not deleted in this code, so
// destructors run at process exit cannot take them away from a thread or JVM callback that still
// uses them.
CriticalSection& mapLock = *new CriticalSection(ZString("JavaObjectMapLock"));
CriticalSection& idLock = *new CriticalSection(ZString("JavaObjectMapLock2"));
CriticalSection& liveIdLock = *new CriticalSection(ZString("JavaObjectMapLock3"));

ZVector<ObjectMap*>& objectMaps = *new ZVector<ObjectMap*>();
ZSet<i32>& liveRowIds = *new ZSet<i32>(1024);
ZSet<i64>& liveObjectIds = *new ZSet<i64>(1024);
// The last id given out. objectIdOf adds one before use, so the first object gets 1 and 0 stays
// free to mean "no id".
i64 lastObjectId = 0;

StringSet& refusedHandles = *new StringSet();

// The map of a handle that createObjectMap made and deleteObjectMap did not
// free yet, else null (logged once per handle). Under mapLock.
ObjectMap* mapOf(i64 handle, i32* index) {
    // The handle is compared with the addresses of the known maps and is not dereferenced until it
    // matches, so a stale or made-up number from Java cannot be followed as a pointer.
    for (i32 i = 0; i < objectMaps.size; i++) {
        if (reinterpret_cast<i64>(objectMaps[i]) == handle) {
            if (index != nullptr) *index = i;
            return objectMaps[i];
        }
    }
    // 80 bytes are enough: the fixed text has 30 characters, a 64-bit value at most 16 hex digits,
    // and the terminator makes 47.
    char text[80];
    std::snprintf(text, sizeof text, "warning: not an object map: 0x%llx", static_cast<unsigned long long>(handle));
    logOnceLimited(refusedHandles, ZString(text));
    return nullptr;
}

// The object's id when it has one, 0 otherwise (none is assigned).
i64 existingIdOf(jobject object) {
    // Reading must not assign an id: objectMapGet comes through here, and an object without a tag
    // cannot be a key in a map, so a lookup ends without touching the maps.
    jlong tag = 0;
    if (objectMapEnv == nullptr || object == nullptr || objectMapEnv->GetTag(object, &tag) != JVMTI_ERROR_NONE) {
        return 0;
    }
    return static_cast<i64>(valueOfOwnedTag(tag));
}

// A deleted event row gives its id back: the database calls this.
[[maybe_unused]] const bool kRowIdReleaseSet = (setRowIdRelease(&releaseObjectId), true);

}  // namespace

bool isObjectIdAlive(i32 value) {
    if (value < 0) return true;
    // The empty set is answered before the check for 0, so 0 gives false while no row id is live
    // and reaches the assertion once there is one.
    if (liveRowIds.size == 0) return false;
    if (value == 0) assertionFailed("assertion failed", kUnit, 280);
    return liveRowIds.contains(value);
}

i64 objectIdOf(jobject object) {
    if (objectMapEnv == nullptr || object == nullptr) return 0;
    i64 id = 0;
    {
        // Reading the tag, counting up and setting the tag form one step under idLock. Without it
        // two threads could both see an untagged object and give it different ids.
        ScopedLock lock(&idLock, "JavaObjectMap.cpp:126");
        jlong tag = 0;
        if (objectMapEnv->GetTag(object, &tag) != JVMTI_ERROR_NONE) return 0;
        if (tag != 0) return static_cast<i64>(valueOfOwnedTag(tag));
        // The counter moves before SetTag is tried, so a failure there uses the number up. The
        // next object gets the following one, and no two objects share an id.
        lastObjectId += 1;
        if (objectMapEnv->SetTag(object, ownedTag(FreedTagOwner::objectMap, static_cast<u64>(lastObjectId))) !=
            JVMTI_ERROR_NONE) {
            return 0;
        }
        id = lastObjectId;
    }
    {
        // Taken after idLock was released by the end of its block, which keeps the two locks from
        // nesting.
        ScopedLock lock(&liveIdLock, "JavaObjectMap.cpp:140");
        liveObjectIds.add(id);
    }
    if (objectEnumerator != nullptr) objectEnumerator->setObjectID(object, static_cast<u32>(id));
    return id;
}

// The argument is compared directly with map keys and live ids, so it must have the form
// objectIdOf returns, without the owner mark that ownedTag puts into the JVMTI tag.
void onObjectMapObjectFree(i64 tag) {
    if (tag == 0) return;
    {
        ScopedLock lock(&mapLock, "JavaObjectMap.cpp:227");
        // An object can be a key in several maps and nothing records which, so each map is asked.
        for (i32 i = 0; i < objectMaps.size; i++) objectMaps[i]->remove(tag);
    }
    ScopedLock lock(&liveIdLock, "JavaObjectMap.cpp:233");
    liveObjectIds.remove(tag);
}

// The maps keep their entries for the row. objectMapGet, or objectMapPut with compare, finds such
// an entry dead later and removes it then.
void releaseObjectId(i32 rowId) {
    if (rowId == 0) return;
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:251");
    liveRowIds.remove(rowId);
}

i32 objectMapCount() {
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:300");
    return objectMaps.size;
}

i32 objectMapSize(i64 handle) {
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:305");
    // Searches by itself instead of calling mapOf, so asking for an unknown handle logs no
    // warning.
    for (i32 i = 0; i < objectMaps.size; i++) {
        if (reinterpret_cast<i64>(objectMaps[i]) == handle) return objectMaps[i]->size;
    }
    return 0;
}

i64 createObjectMap() {
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:38");
    auto* map = new ObjectMap(10);
    objectMaps.add(map);
    return reinterpret_cast<i64>(map);
}

void deleteObjectMap(i64 handle) {
    if (handle == 0) return;
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:62");
    i32 index = -1;
    ObjectMap* map = mapOf(handle, &index);
    if (map == nullptr) return;
    // The map leaves the list before it is freed, all under mapLock, so no other thread can find
    // it through mapOf in between.
    objectMaps.removeRange(index, index + 1);
    // Walks the slots of the hash table itself. Slots that are not full hold no entry, and their
    // values must not be read as row ids.
    for (i32 s = 0; s < map->capacity; s++) {
        if (map->states[s] == zslotFull && map->values[s] != 0) liveRowIds.remove(map->values[s]);
    }
    delete map;
}

i32 objectMapGet(i64 handle, jobject object) {
    if (handle == 0) return 0;
    const i64 key = existingIdOf(object);
    if (key == 0) return 0;
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:94");
    ObjectMap* map = mapOf(handle, nullptr);
    if (map == nullptr) return 0;
    const i32 slot = map->indexOf(key);
    if (slot < 0) return 0;
    const i32 value = map->values[slot];
    // The row was released after it was stored. The dead entry is dropped here, on the read that
    // finds it, and the caller sees the same answer as for a missing one.
    if (value != 0 && !isObjectIdAlive(value)) {
        map->remove(key);
        return 0;
    }
    return value;
}

i32 objectMapPut(i64 handle, jobject object, i32 value, bool compare, i32 expected) {
    if (handle == 0) return 0;
    // Done before mapLock is taken, because objectIdOf takes idLock and liveIdLock and the locks
    // are not to be held together.
    const i64 key = objectIdOf(object);
    if (key == 0) return 0;
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:178");
    ObjectMap* map = mapOf(handle, nullptr);
    if (map == nullptr) return 0;
    const i32 slot = map->indexOf(key);
    i32 old = slot < 0 ? 0 : map->values[slot];
    if (compare) {
        if (old != 0 && !isObjectIdAlive(old)) {
            map->remove(key);
            old = 0;
        }
        // With 7 stored and 5 expected, 7 is returned and nothing changes. With 7 stored but
        // released, old has become 0, so a caller expecting 0 gets its value stored.
        if (old != expected) return old;
    }
    if (value == 0) {
        map->remove(key);
    } else {
        try {
            map->put(key, value);
            liveRowIds.add(value);
        } catch (const std::bad_alloc&) {
            reportCaughtException(kUnit, 178);
        }
    }
    // The replaced or removed row id stops counting as live. When the same value is stored again
    // it must stay, since it was just added above.
    if (old != 0 && old != value) liveRowIds.remove(old);
    return old;
}

bool isLiveObjectId(i64 id) {
    ScopedLock lock(&liveIdLock, "JavaObjectMap.cpp:256");
    if (liveObjectIds.size == 0) return false;
    if (id == 0) assertionFailed("assertion failed", kUnit, 258);
    return liveObjectIds.contains(id);
}

i32 liveRowIdCount() {
    ScopedLock lock(&mapLock, "JavaObjectMap.cpp:310");
    return liveRowIds.size;
}

void setLastObjectId(i64 id) {
    ScopedLock lock(&idLock, "JavaObjectMap.cpp:315");
    lastObjectId = id;
}
