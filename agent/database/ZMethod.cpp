/*
 * Gives each distinct Java method a number and fills in its method record. getMethodId interns the
 * five texts and looks their string ids up in methodRegistry; on a miss it takes an id from one of
 * two cursors, sets the flags from the class and method names, runs the filters and registers the
 * id. The registry and the cursors are shared and not locked here, so they rely on the lock the
 * callers hold.
 */
#include "database/ZMethod.h"

#include "database/DB.h"
#include "database/Filter.h"
#include "database/StringPool.h"
#include "foundation/Fatal.h"

ZMap<MethodKey, i32>& methodRegistry = *new ZMap<MethodKey, i32>(1000);

namespace {

// Ids come in blocks of 4096: the "<<init>>" pseudo methods start at block 1,
// all others at block 0 position 1 (id 0 is never given).
struct IdCursor {
  i32 block;
  i32 position;
};

IdCursor initCursor{1, 0};
IdCursor regularCursor{0, 1};
i32 nextBlock = 2;

// Both cursors draw further blocks from nextBlock, so their ranges never overlap. The regular
// cursor gives 1 to 4095; if it is the first to run out, it takes block 2 and goes on with 8192.
i32 takeId(IdCursor& cursor) {
  if (cursor.position >= 4096) {
    cursor.block = nextBlock++;
    cursor.position = 0;
  }
  return cursor.block * 4096 + cursor.position++;
}

const char* const kNativeMethodPrefix = "$$ZOR$$";

bool isProbeCallbackName(const ZString& name) {
  return name.equals("onEnter") || name.equals("onEnterImpl") || name.equals("onExit") ||
         name.equals("onReturn") || name.equals("onReturnImpl") || name.equals("onUncaughtException");
}

}  // namespace

i32 getMethodId(const ZString& className, const ZString& name, const ZString& parameters,
                const ZString& returnType, const ZString& sourceFile, bool native) {
  MethodKey key{static_cast<u32>(intern(name.text, false)), static_cast<u32>(intern(parameters.text, false)),
                static_cast<u32>(intern(className.text, false)), static_cast<u32>(intern(returnType.text, false)),
                static_cast<u32>(intern(sourceFile.text, false))};
  const i32 slot = methodRegistry.indexOf(key);
  // A stored 0 counts as not registered, since 0 is not an id that takeId gives out.
  if (slot != -1 && methodRegistry.values[slot] != 0) {
    return methodRegistry.values[slot];
  }
  const i32 id = takeId(name.equals("<<init>>") ? initCursor : regularCursor);
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "ZMethod", 126);
  }
  MethodRecord* r = db->methodTable->record(id, true);
  r->nameId = static_cast<i32>(key.name);
  r->parametersId = static_cast<i32>(key.parameters);
  r->classId = static_cast<i32>(key.className);
  r->returnTypeId = static_cast<i32>(key.returnType);
  r->sourceFileNameId = static_cast<i32>(key.sourceFile);
  u32 flags = 0;
  if (className.equals("com.zorvane.runtime.Callback")) {
    flags |= METHOD_HIDDEN;
  } else if (name.startsWith(kNativeMethodPrefix)) {
    flags |= METHOD_HIDDEN;
  }
  if (native) {
    flags |= METHOD_NATIVE;
  }
  if (isProbeCallbackName(name)) {
    flags |= METHOD_PROBE_CALLBACK;
  }
  if (name.equals("invoke") || name.equals("dispatch")) {
    flags |= METHOD_NEVER_EXCLUDED;
  }
  r->flags = flags;
  r->stamp = db->generation;
  // The filters come after the assignment to flags, which would overwrite bits they had set, and
  // after the string ids, so they see a filled record.
  applyMethodFilters(db, r);
  methodRegistry.put(key, id);
  return id;
}

i32 getMethodId(const ZString& className, const ZString& name, const ZString& parameters,
                const ZString& returnType) {
  return getMethodId(className, name, parameters, returnType, ZString(), false);
}
