/*
 * Keeps the global call tree as records of the frame table and answers questions about a frame by
 * following its parent links towards the root. childOf is the one function here that adds frames:
 * it asks frameChildIndex first, and on a miss links a new record into the parent's child list and
 * then enters it in the index. The rest only read, turning a frame's key into a method id and
 * using that method's record. They work on the global ourDb, which has to be set first.
 */
#include "database/ZFrameStorage.h"

#include "database/CodePointStorage.h"
#include "database/DB.h"
#include "database/StringPool.h"
#include "database/ZMethod.h"
#include "foundation/Fatal.h"

ZMap<long long, i32>& frameChildIndex = *new ZMap<long long, i32>(4096);

namespace {

// Both halves stay unsigned, so no sign bits spill into the parent: parent 3 and key 5 give
// 0x300000005.
long long childKey(i32 parent, u32 key) {
  return static_cast<long long>((static_cast<u64>(static_cast<u32>(parent)) << 32) | key);
}

FrameRecord* frameRecord(i32 frame) { return ourDb->frameTable->record(frame, true); }

}  // namespace

i32 ZFrameStorage::childOf(i32 parent, u32 key) {
  if (parent < 0) {
    assertionFailed("assertion failed", "DB", 107);
  }
  DB* db = ourDb;
  const long long indexKey = childKey(parent, key);
  const i32 slot = frameChildIndex.indexOf(indexKey);
  if (slot != -1) {
    return frameChildIndex.values[slot];
  }
  FrameRecord* p = db->frameTable->record(parent, true);
  // On a miss the whole child list is walked to find its tail, so adding a child costs time in
  // proportion to its siblings. last stays -1 for a parent without children.
  i32 last = -1;
  for (i32 c = p->firstChild; c >= 0; c = db->frameTable->record(c, true)->nextSibling) {
    last = c;
  }
  const i32 n = db->frameTable->ids.allocate();
  FrameRecord* r = db->frameTable->record(n, true);
  r->parent = parent;
  r->key = key;
  r->firstChild = -1;
  r->nextSibling = -1;
  r->stamp = db->generation;
  // The parent and the former last sibling are stamped as well as the new record, since a link in
  // one of them changes.
  p->stamp = db->generation;
  if (last >= 0) {
    FrameRecord* l = db->frameTable->record(last, true);
    l->nextSibling = n;
    l->stamp = db->generation;
  } else {
    p->firstChild = n;
  }
  frameChildIndex.put(indexKey, n);
  return n;
}

i32 ZFrameStorage::frameOf(i32 parent, i32 methodId, i32 line) { return childOf(parent, codePointOf(methodId, line)); }

// With the top bit clear the key is the method id itself. With the top two bits set the id is in
// the low 19 bits, so 0xC0000007 names method 7. With just the top bit set the low 31 bits index
// the code point table.
i32 methodOfFrameKey(u32 key) {
  if ((key & 0x80000000u) == 0) {
    return static_cast<i32>(key);
  }
  if ((key & 0x40000000u) != 0) {
    return static_cast<i32>(key & 0x7FFFFu);
  }
  CodePointRecord* r = ourDb->codePointTable->record(static_cast<i32>(key & 0x7FFFFFFFu), true);
  return r->methodId;
}

i32 methodOfFrame(i32 frame) { return methodOfFrameKey(frameRecord(frame)->key); }

bool ZFrameStorage::isMethodOnPath(i32 frame) {
  if (frame < 1) {
    return false;
  }
  const i32 method = methodOfFrame(frame);
  for (i32 f = frameRecord(frame)->parent; f >= 1; f = frameRecord(f)->parent) {
    if (methodOfFrame(f) == method) {
      return true;
    }
  }
  return false;
}

static bool isProbeCallbackFrame(i32 frame) {
  return (ourDb->methodTable->record(methodOfFrame(frame), true)->flags & METHOD_PROBE_CALLBACK) != 0;
}

i32 ZFrameStorage::skipHiddenFrames(i32 frame) {
  if (frame < 1) {
    return frame < 0 ? 0 : frame;
  }
  // For the path A, onEnter, onEnterImpl, helper, the first loop climbs from helper to onEnterImpl
  // and the second on to A, which is returned. A callback run that reaches the root gives 0.
  i32 f = frame;
  while (f >= 1 && !isProbeCallbackFrame(f)) {
    f = frameRecord(f)->parent;
  }
  if (f < 1) {
    return frame;
  }
  while (f >= 1 && isProbeCallbackFrame(f)) {
    f = frameRecord(f)->parent;
  }
  return f < 1 ? 0 : f;
}

ZString ZFrameStorage::methodText(i32 methodId) {
  DB* db = requireDb("ZFrameStorage", 117);
  MethodRecord* r = db->methodTable->record(methodId, true);
  ZString className;
  ZString name;
  ZString parameters;
  stringById(db, className, r->classId, "<no class>");
  stringById(db, name, r->nameId, "<no name>");
  stringById(db, parameters, r->parametersId, "<no params>");
  ZString text("method #");
  text.append(static_cast<long long>(methodId));
  text.append(": ");
  text.append(className);
  text.append('.');
  text.append(name);
  text.append(parameters);
  return text;
}
