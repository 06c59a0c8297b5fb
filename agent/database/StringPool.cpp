/*
 * Gives each distinct text an id and one heap copy, which the string record owns and the key in
 * stringIds points to as well. intern adds texts; collectStrings removes them by mark and sweep:
 * collectRoots gathers the ids still referred to, then the sweep frees the rest except pinned
 * strings and those starting with "tele.". Since a freed id goes back to the allocator, a
 * reference missed while marking could later show another text.
 */
#include "database/StringPool.h"

#include <cstring>

#include "database/DB.h"
#include "database/EventTable.h"
#include "foundation/ScopedLock.h"
#include "foundation/Fatal.h"
#include "foundation/AgentLog.h"
#include "foundation/UptimeClock.h"

// Never destroyed: the JVM may call the agent while static destructors run.
ZMap<const char*, i32>& stringIds = *new ZMap<const char*, i32>(10000);
ZSet<i32>& pinnedStrings = *new ZSet<i32>(1000);
i32 lastCollectSize = 0;
i32 collectCount = 0;

static char* copyText(const char* text) {
  const size_t n = std::strlen(text);
  char* copy = new char[n + 1];
  std::memcpy(copy, text, n + 1);
  return copy;
}

i32 intern(const char* text, bool pinIt) {
  if (text == nullptr) {
    return 0;
  }
  const i32 slot = stringIds.indexOf(text);
  if (slot != -1) {
    const i32 id = stringIds.values[slot];
    // A string first interned without a pin can be pinned by a later call; passing false never
    // takes a pin away.
    if (pinIt) {
      pin(id, text);
    }
    return id;
  }
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "StringPool", 40);
  }
  const i32 id = db->stringTable->ids.allocate();
  StringRecord* r = db->stringTable->record(id, true);
  char* copy = copyText(text);
  // The key is the copy, not the caller's text, because it must live as long as the entry.
  stringIds.put(copy, id);
  if (pinIt) {
    pin(id, text);
  }
  r->text = copy;
  r->stamp = db->generation;
  return id;
}

ZString& stringById(DB* db, ZString& out, i32 id, const char* defaultText) {
  checkRecordIndex(id);
  StringRecord* r = db->stringTable->record(id, false);
  // A collected record has a negative stamp and no text, so a stale id yields defaultText until
  // the id is used again.
  if (r == nullptr || r->stamp <= 0 || r->text == nullptr) {
    out = ZString(defaultText);
  } else {
    out = ZString(r->text);
  }
  return out;
}

void pin(i32 id, const char* text) {
  if (pinnedStrings.size > 0 && pinnedStrings.indexOf(id) != -1) {
    return;
  }
  pinnedStrings.add(id);
  logMessage(ZString("SP: pin ") + text, nullptr);
}

// Id 0 stands for a null text in intern and refers to no record, so it is left out.
static void addRoot(ZSet<i32>& roots, i32 id) {
  if (id != 0) {
    roots.add(id);
  }
}

// The string ids that records of every table refer to.
static void collectRoots(DB* db, ZSet<i32>& roots) {
  db->threadTable->forEachRecord([&](i32, ThreadRecord& r) {
    addRoot(roots, r.nameId);
    addRoot(roots, r.groupNameId);
  });
  db->methodTable->forEachRecord([&](i32, MethodRecord& r) {
    addRoot(roots, r.nameId);
    addRoot(roots, r.parametersId);
    addRoot(roots, r.classId);
    addRoot(roots, r.returnTypeId);
    addRoot(roots, r.sourceFileNameId);
  });
  db->monitorTable->forEachRecord([&](i32, MonitorRecord& r) { addRoot(roots, r.monitorClassId); });
  db->instanceCountTable->forEachRecord([&](i32, InstanceCountRecord& r) { addRoot(roots, r.classNameId); });
  db->snapshotTable->forEachRecord([&](i32, SnapshotRecord& r) { addRoot(roots, r.nameId); });
  db->generationTable->forEachRecord([&](i32, GenerationRecord& r) { addRoot(roots, r.descriptionId); });
  db->propertyTable->forEachRecord([&](i32, PropertyRecord& r) {
    addRoot(roots, r.nameId);
    addRoot(roots, r.value);
  });
  db->exceptionTable->forEachRecord([&](i32, ExceptionRecord& r) { addRoot(roots, r.classNameId); });
  db->allocPointTable->forEachRecord([&](i32, AllocPointRecord& r) { addRoot(roots, r.classNameId); });
  db->teleTable->forEachRecord([&](i32, TelemetryRecord& r) {
    // Only the values from index 12 on are taken as string ids; a record with 12 values or fewer
    // adds none.
    for (i32 i = 12; i < r.values.size; i++) {
      addRoot(roots, r.values.get(i));
    }
  });
  // Rows of existing event tables: their string and class-name columns.
  db->eventTable->forEachRecord([&](i32, EventRecord& r) {
    // Rows with a stamp below 1 and rows whose table is gone keep no strings alive.
    EventTable* table = r.stamp < 1 ? nullptr : eventTableOf(db, r.tableId);
    if (table == nullptr) {
      return;
    }
    for (i32 c = 0; c < table->columnCount(); c++) {
      const i32 type = table->columnTypes.get(c);
      if (type == COLUMN_STRING || type == COLUMN_CLASS_NAME) {
        addRoot(roots, table->getIntColumn(&r, c));
      }
    }
  });
}

void collectStrings(ScopedLock& lock) {
  // Marking walks many tables, so it waits for growth: the first run needs 10000 strings, and
  // after a run that leaves 11000 the next needs 13000.
  if (stringIds.size < 10000 || stringIds.size < lastCollectSize + 2000) {
    return;
  }
  const i64 start = agentUptimeClock.elapsedMs();
  DB* db = ourDb;
  if (db == nullptr) {
    assertionFailed("db is NULL", "StringPool", 82);
  }
  ZSet<i32> roots(db->stringTable->records.capacity);
  collectRoots(db, roots);

  i32 removed = 0;
  i32 tele = 0;
  db->stringTable->forEachRecord([&](i32 i, StringRecord& r) {
    if (r.text == nullptr || r.stamp < 1 || roots.indexOf(i) != -1 || pinnedStrings.indexOf(i) != -1) {
      return;
    }
    if (std::strncmp(r.text, "tele.", 5) == 0) {
      tele++;
      return;
    }
    // The map entry must go before the text is freed, since its key is this same pointer.
    stringIds.remove(r.text);
    delete[] r.text;
    r.text = nullptr;
    // The negative stamp marks the record as removed and still tells when: removal in generation
    // 57 gives -57.
    r.stamp = -db->generation;
    db->stringTable->ids.release(i);
    removed++;
  });

  // Taken after the sweep, so the next run is measured from the strings that survived.
  lastCollectSize = stringIds.size;
  // The count from before the increment is logged, so the first run appears as "gc #0".
  const i32 n = collectCount;
  collectCount++;
  ZString line("SP: gc #");
  line.append(static_cast<long long>(n));
  line.append(" ");
  line.append(static_cast<long long>(removed));
  line.append(" ms=");
  line.append(static_cast<long long>(agentUptimeClock.elapsedMs() - start));
  line.append(" sz=");
  line.append(static_cast<long long>(stringIds.size));
  line.append(" p=");
  line.append(static_cast<long long>(pinnedStrings.size));
  line.append(" t=");
  line.append(static_cast<long long>(tele));
  logMessage(line, nullptr);
}
