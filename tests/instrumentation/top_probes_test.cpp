// The registry of top probes and the natively served class-loading probe.
#include <gtest/gtest.h>

#include <string>

#include "core/JavaGlobals.h"
#include "database/ClassLoadingProbe.h"
#include "database/DB.h"
#include "database/EventTable.h"
#include "foundation/LogCapture.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/Probes.h"

namespace {

std::string textOf(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

TEST(TopProbes, OneProbePerTopLevelClass) {
  startupProbeModes.set(ZString("com.acme.Auto"), PROBE_AUTO);
  TopProbe* p = getOrCreateTopProbe(ZString("com/acme/P$Inner$X"));
  EXPECT_EQ(textOf(p->name), "com.acme.P");
  EXPECT_EQ(p->mode, PROBE_ON) << "not listed: on";
  EXPECT_EQ(getOrCreateTopProbe(ZString("com.acme.P")), p);
  EXPECT_EQ(getOrCreateTopProbe(ZString("com/acme/P")), p);
  TopProbe* autoProbe = getOrCreateTopProbe(ZString("com.acme.Auto$1"));
  EXPECT_EQ(autoProbe->mode, PROBE_AUTO);
  EXPECT_NE(autoProbe, p);

  // Only probes with a descriptor or a table are listed.
  ZVectorSafe<ZString> names;
  names.add(ZString("left over"));
  getTopProbeNamesByMode(&names, PROBE_AUTO);
  EXPECT_EQ(names.size, 0);
  autoProbe->eventTableIds.add(-5);
  getTopProbeNamesByMode(&names, PROBE_AUTO);
  ASSERT_EQ(names.size, 1);
  EXPECT_EQ(textOf(names.get(0)), "com.acme.Auto");
  EXPECT_EQ(fatalLineOf([] { getTopProbeNamesByMode(nullptr, 1); }),
            "error at Probes:120: assertion failed: value is NULL");
}

TEST(TopProbes, ClassLoadingProbeIsServedNatively) {
  if (ourDb == nullptr) createDatabase(16);
  ZVector<ZString> names;
  names.add(ZString("com.acme.NotThere"));
  names.add(ZString(kClassLoadingProbeName));
  ProbeCreationResult result;
  loadProbeClasses(&names, 0, &result);
  EXPECT_EQ(textOf(result.getErrorText()), "Error: probe class com.acme.NotThere: class not found")
      << "no file is looked for the natively served probe";
  ASSERT_GE(classLoadingTableId, 32);
  EventTable* table = eventTableOf(ourDb, classLoadingTableId);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(textOf(table->description),
            "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n4\nLoaded or Unloaded\n2\n");
  ASSERT_NE(classLoadingProbe, nullptr);
  EXPECT_EQ(textOf(classLoadingProbe->name), kClassLoadingProbeName);
  ASSERT_EQ(classLoadingProbe->eventTableIds.size, 1);
  EXPECT_EQ(classLoadingProbe->eventTableIds.get(0), classLoadingTableId);

  const i32 id = classLoadingTableId;
  ProbeCreationResult again;
  loadProbeClasses(&names, 1, &again);
  EXPECT_EQ(classLoadingTableId, id) << "created once";
  EXPECT_EQ(classLoadingProbe->eventTableIds.size, 1);
}

TEST(TopProbes, ClassLoadingTableWithoutAFreeId) {
  if (ourDb == nullptr) createDatabase(16);
  const i32 savedNext = ourDb->nextEventTableId;
  const i32 savedId = classLoadingTableId;
  classLoadingTableId = -1;
  ourDb->nextEventTableId = 128;
  LogCapture log;
  createClassLoadingTable(ZString(kClassLoadingProbeName));
  EXPECT_EQ(classLoadingTableId, -1);
  EXPECT_NE(log.text().find("warning: failed to create Class Loading probe"), std::string::npos);
  ourDb->nextEventTableId = savedNext;
  createClassLoadingTable(ZString(kClassLoadingProbeName));
  EXPECT_GE(classLoadingTableId, 32) << "tried again";
  classLoadingTableId = savedId;
}

}  // namespace
