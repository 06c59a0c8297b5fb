#include "database/ClassLoadingProbe.h"

#include "database/DB.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"
#include "foundation/ScopedLock.h"
// The probe's table is entered in the list of its top probe.
#include "instrumentation/Probes.h"

namespace {

constexpr const char* kSource = "ClassLoadingProbe";
constexpr const char* kTableDescription =
    "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n4\nLoaded or Unloaded\n2\n";

}  // namespace

i32 classLoadingTableId = -1;
TopProbe* classLoadingProbe = nullptr;

void createClassLoadingTable(const ZString& probeClassName) {
  ScopedLock lock(&ourLock, "ClassLoadingProbe:36");
  if (classLoadingTableId != -1) return;
  DB* db = ourDb;
  if (db == nullptr) assertionFailed("db is NULL", kSource, 38);
  classLoadingTableId = db->createEventTable(ZString(kTableDescription));
  if (classLoadingTableId == -1) {
    logMessage("warning: failed to create Class Loading probe");
    return;
  }
  classLoadingProbe = getOrCreateTopProbe(probeClassName);
  classLoadingProbe->eventTableIds.add(classLoadingTableId);
}
