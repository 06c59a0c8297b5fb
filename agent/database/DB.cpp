/*
 * Builds the profiling database and publishes it through globals such as ourDb. createDatabase
 * constructs the DB, whose constructor makes the built-in tables, and then records the pseudo
 * threads, the start-up properties and one pseudo method. A change is marked by stamping the
 * record with the current generation, as setProperty and newTelemetryRecord do. The built-in
 * tables are owned through the tables array; the typed members and the methodTable and frameTable
 * globals are second pointers to the same objects.
 */
#include "database/DB.h"

#include "database/EventTable.h"
#include "database/StringPool.h"
#include "database/ThreadInfo.h"
#include "database/ZMethod.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/JniUtils.h"
#include "foundation/ScopedLock.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/WinSystem.h"
#include "foundation/WinTime.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

DB* ourDb = nullptr;
MethodTable* methodTable = nullptr;
FrameTable* frameTable = nullptr;
i32 lineMethodId = 0;
ThreadInfo* oldestFinishedThreads = nullptr;
ThreadInfo* vmStartThreadInfo = nullptr;
ThreadInfo* unretrievedThreadInfo = nullptr;
ThreadInfo* unknownThreadInfo = nullptr;

bool agentPresent(JNIEnv* env) {
  if (ourDb != nullptr) return true;
  throwRuntimeException(env, "must run with the profiler agent");
  return false;
}

DB::DB(i32 limit) {
  if (limit < 1) {
    assertionFailed("assertion failed", "DB", 14);
  }
  telemetryLimit = limit;
  // Generations start at 1 because a stamp of 0 means no record and a negative one a deleted
  // record; with generation 0, new records would look absent.
  generation = 1;
  const i64 t = getCurrentTimeMillis() / 1000;
  const i64 p = static_cast<i32>(getProcessId());
  // The process id fills the upper half and the time in seconds the lower: process 1234 at
  // 1700000000 gives 5301689643264. The halves do not overlap while the seconds fit in 32 bits, so
  // the XOR acts as an addition.
  sessionId = (p << 32) ^ t;
  ZString line("session_id: ");
  line.append(static_cast<long long>(sessionId));
  line.append(" (");
  line.append(static_cast<long long>(t));
  line.append(",");
  line.append(static_cast<long long>(p));
  line.append(")");
  logMessage(line, nullptr);

  stringTable = new StringTable("string", 1, 1024);
  threadTable = new ThreadTable("thread", 1, 1024);
  threadFrameTable = new ThreadFrameTable("thread_frame", 1, 1024);
  methodTable = new MethodTable("method", 1, 0xA00000);
  monitorTable = new MonitorTable("monitor", 1, 1024);
  cpuProfilingTable = new CpuProfilingTable("cpu_profiling", 1, 1024);
  instanceCountTable = new InstanceCountTable("instance_count", 1, 1024);
  frameTable = new FrameTable("frame", 1, 1024);
  tableGenerationTable = new TableGenerationTable("table_generation", 1, 1024);
  snapshotTable = new SnapshotTable("snapshot", 1, 1024);
  allocInfoTable = new AllocInfoTable("alloc_info", 1, 1024);
  generationTable = new GenerationTable("generation", 1, 1024);
  propertyTable = new PropertyTable("properties", 1, 1024);
  teleTable = new TelemetryTable("tele", 0, limit);
  exceptionTable = new ExceptionTable("exception", 1, 1024);
  eventTable = new EventRecordTable("event", 1, 1024);
  codePointTable = new CodePointTable("code_point", 1, 1024);
  callCountTable = new CallCountTable("call_count", 1, 1024);
  allocPointTable = new AllocPointTable("alloc_point", 1, 1024);
  allocObjectCountTable = new AllocObjectCountTable("alloc_object_count", 1, 1024);

  // The arrays have no initial values of their own, and the destructor deletes every entry, so
  // slots without a table must be null.
  for (i32 i = 0; i < BUILTIN_TABLE_COUNT; i++) {
    tables[i] = nullptr;
  }
  for (i32 i = 0; i < 128; i++) {
    eventTables[i] = nullptr;
  }
  tables[TABLE_STRING] = stringTable;
  tables[TABLE_THREAD] = threadTable;
  tables[TABLE_METHOD] = methodTable;
  tables[TABLE_THREAD_FRAME] = threadFrameTable;
  tables[TABLE_MONITOR] = monitorTable;
  tables[TABLE_CPU_PROFILING] = cpuProfilingTable;
  tables[TABLE_INSTANCE_COUNT] = instanceCountTable;
  tables[TABLE_FRAME] = frameTable;
  tables[TABLE_TABLE_GENERATION] = tableGenerationTable;
  tables[TABLE_SNAPSHOT] = snapshotTable;
  tables[TABLE_ALLOC_INFO] = allocInfoTable;
  tables[TABLE_GENERATION] = generationTable;
  tables[TABLE_PROPERTIES] = propertyTable;
  tables[TABLE_TELE] = teleTable;
  tables[TABLE_EXCEPTION] = exceptionTable;
  tables[TABLE_EVENT] = eventTable;
  tables[TABLE_CODE_POINT] = codePointTable;
  tables[TABLE_CALL_COUNT] = callCountTable;
  tables[TABLE_ALLOC_POINT] = allocPointTable;
  tables[TABLE_ALLOC_OBJECT_COUNT] = allocObjectCountTable;

  // The built-in tables take the numbers 0 to 19; event table ids start above them.
  nextEventTableId = 32;
  tfi = new ThreadFrameIndex(this);
}

DB::~DB() {
  // The text buffers belong to the records and are freed while the string table still exists; the
  // loop below deletes the table itself.
  stringTable->forEachRecord([](i32, StringRecord& r) {
    delete[] r.text;
    r.text = nullptr;
  });
  // Each built-in table is deleted once, through this array; deleting the typed members as well
  // would free it twice.
  for (DBTableBase* t : tables) {
    delete t;
  }
  for (EventTable* t : eventTables) {
    delete t;
  }
  delete tfi;
}

i32 DB::setProperty(const char* name, i32 value) {
  const i32 id = intern(name, false);
  i32 i = findProperty(id);
  if (i == -1) {
    i = propertyTable->ids.allocate();
    PropertyRecord* r = propertyTable->record(i, true);
    r->nameId = id;
    r->value = value;
    r->stamp = generation;
    return id;
  }
  PropertyRecord* r = propertyTable->record(i, true);
  if (r->value != value) {
    r->value = value;
    r->stamp = generation;
  }
  return id;
}

// Scans the slots one by one over the whole capacity. Unused slots hold name id 0, so the search
// for a real, nonzero id passes over them.
i32 DB::findProperty(i32 nameId) {
  const i32 capacity = propertyTable->records.capacity;
  for (i32 i = 0; i < capacity; i++) {
    PropertyRecord* r = propertyTable->record(i, true);
    if (r->nameId == nameId) {
      return i;
    }
  }
  return -1;
}

TelemetryRecord& DB::newTelemetryRecord() {
  if (telemetryLimit < 1) {
    assertionFailed("assertion failed", "DB", 1236);
  }
  TelemetryRecord& r = teleTable->records.append();
  r.values.size = 0;
  // Index 11 is the last of the 12 standard values; writeRecordFields fails an assertion on a
  // record with fewer.
  r.values.ensureIndex(11);
  r.threadStates.size = 0;
  // False makes the writer put -1 for the thread states, which differs from the 0 of an empty
  // list.
  r.hasThreadStates = false;
  r.stamp = generation;
  return r;
}

static ZString joinedCommandLine() {
  ZVector<ZString> args;
  getOwnCommandLine(args);
  ZString text;
  for (i32 i = 0; i < args.size; i++) {
    // The separator goes in only once there is text, so leading empty arguments leave no trace,
    // while an empty one between two others gives an empty line.
    if (text.length > 0) {
      text.append('\n');
    }
    text.append(args.get(i));
  }
  return text;
}

void createDatabase(i32 telemetryLimit) {
  ourDb = new DB(telemetryLimit);
  methodTable = ourDb->methodTable;
  frameTable = ourDb->frameTable;
  ourDb->sessionName = ourOptions.sessionName;

  {
    ScopedLock lock(&ourLock, "DB:103");
    const ZString empty;
    auto pseudo = [&](const char* name) {
      ThreadInfo* t = new ThreadInfo(ZString(name), empty, 0, 0, nullptr, false);
      t->updateThreadRecord(ourDb);
      return t;
    };
    // Gets a thread record like the other three, but is not passed to addToAllThreads.
    oldestFinishedThreads = pseudo("<Oldest finished threads>");
    vmStartThreadInfo = pseudo("VM Start");
    unretrievedThreadInfo = pseudo("<Thread could not be retrieved>");
    unknownThreadInfo = pseudo("<unknown>");
    addToAllThreads(vmStartThreadInfo, lock);
    addToAllThreads(unretrievedThreadInfo, lock);
    addToAllThreads(unknownThreadInfo, lock);
  }

  static const char* const telemetryProperties[] = {
      "telec.non.heap.memory.max.kb", "telec.unloaded.class.count", "telec.peak.thread.count",
      "telec.total.started.thread.count", "telec.deadlock.found", "telec.heap.memory.max.kb"};
  DB* db = ourDb;
  for (const char* name : telemetryProperties) {
    const i32 i = db->propertyTable->ids.allocate();
    PropertyRecord* r = db->propertyTable->record(i, true);
    r->nameId = intern(name, false);
    r->value = 0;
  }
  // Stamps by index and so relies on the six properties above having taken the ids 1 to 6. A
  // setProperty call placed before them would shift the indexes and leave some of them unstamped.
  for (i32 i = 1; i <= 6; i++) {
    db->propertyTable->record(i, true)->stamp = db->generation;
  }

  db->setProperty("user.home.zor", intern(getHomeDirectory().text, false));
  db->setProperty("os.name.zor", intern(getOsName().text, false));
  db->setProperty("os.version.zor", intern(getOsVersion().text, false));
  const i64 physical = getSystemPhysicalMemorySize();
  // Whole mebibytes make the amount fit the i32 value: 17179869184 bytes become 16384. A size that
  // is not positive is kept as -1.
  db->setProperty("zv.system.physical.memory.mb", physical > 0 ? static_cast<i32>(physical / 1024 / 1024) : -1);
  // Milliseconds such as 1700000000000 exceed an i32, so the time is stored as text and the
  // property holds its string id.
  ZString startTime;
  startTime.append(static_cast<long long>(getCurrentTimeMillis()));
  db->setProperty("zor.vm.starttime", intern(startTime.text, false));
  db->setProperty("zor.command.line", intern(joinedCommandLine().text, false));

  lineMethodId = getMethodId(ZString("own"), ZString("<<own>>"), ZString("()"), ZString("void"), ZString(), false);
  ZString line("line_method: ");
  line.append(static_cast<long long>(lineMethodId));
  logMessage(line, nullptr);

  const ZString project = ourOptions.getInternalString("_ide_project_name");
  db->setProperty("zor.ide_project_name", intern(project.text, false));
}
