// The registry of top probes and the natively served class-loading probe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "database/ClassLoadingProbe.h"
#include "database/DB.h"
#include "database/EventTable.h"
#include "foundation/LogCapture.h"
#include "foundation/ScopedLock.h"
#include "instrumentation/ProbeCreationResult.h"
#include "instrumentation/Probes.h"
#include "state/JavaGlobals.h"

namespace {

// Exercises the process-wide registry of top probes: how class names map to probes and modes, how
// the class-loading probe gets its event table, and how the collection of descriptors is
// serialised by ourLock. The registry, ourDb and classLoadingTableId outlive a single test, so the
// tests use names of their own or put back what they changed. The last test runs helper threads
// against the registry to show both the waiting and the growth.
std::string textOf(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

// Compares the pointers without following them, which the made-up descriptor addresses further
// down depend on. The first match wins; -1 means absent.
i32 indexIn(const ZVector<ProbeDescriptor*>& list, const ProbeDescriptor* d) {
  for (i32 i = 0; i < list.size; i++) {
    if (list.get(i) == d) return i;
  }
  return -1;
}

TEST(TopProbes, OneProbePerTopLevelClass) {
  // Probes of this run's own names: top probes live as long as the process.
  static i32 round = 0;
  const std::string n = std::to_string(round++);
  const std::string autoName = "com.acme.Auto" + n;
  // The mode is listed under the dotted outer name before the probe exists. The later request for
  // that name with $1 appended still finds it, because the nested part is cut off first.
  startupProbeModes.set(ZString(autoName.c_str()), PROBE_AUTO);
  // Slashes become dots and everything from the first $ on is dropped: with n = 0,
  // com/acme/P0$Inner$X gives com.acme.P0.
  TopProbe* p = getOrCreateTopProbe(ZString(("com/acme/P" + n + "$Inner$X").c_str()));
  EXPECT_EQ(textOf(p->name), "com.acme.P" + n);
  EXPECT_EQ(p->mode, PROBE_ON) << "not listed: on";
  EXPECT_EQ(getOrCreateTopProbe(ZString(("com.acme.P" + n).c_str())), p);
  EXPECT_EQ(getOrCreateTopProbe(ZString(("com/acme/P" + n).c_str())), p);
  TopProbe* autoProbe = getOrCreateTopProbe(ZString((autoName + "$1").c_str()));
  EXPECT_EQ(autoProbe->mode, PROBE_AUTO);
  EXPECT_NE(autoProbe, p);

  // Only probes with a descriptor or a table are listed.
  auto listed = [](const ZVectorSafe<ZString>& names, const std::string& name) {
    // Counts the matches instead of stopping at the first, so a name listed twice would fail the
    // checks for 1.
    i32 found = 0;
    for (i32 i = 0; i < names.size; i++) found += textOf(names.get(i)) == name ? 1 : 0;
    return found;
  };
  ZVectorSafe<ZString> names;
  names.add(ZString("left over"));
  getTopProbeNamesByMode(&names, PROBE_AUTO);
  EXPECT_EQ(listed(names, "left over"), 0) << "the vector is emptied first";
  EXPECT_EQ(listed(names, autoName), 0);
  // One id is enough for the probe to be listed; no table has to stand behind the number.
  autoProbe->eventTableIds.add(-5);
  getTopProbeNamesByMode(&names, PROBE_AUTO);
  EXPECT_EQ(listed(names, autoName), 1);
  // Takes the invented id out again, since the probe stays in the registry after this test.
  autoProbe->eventTableIds.size = 0;
  // A null vector is fatal. The reported line is compared whole, position included.
  EXPECT_EQ(fatalLineOf([] { getTopProbeNamesByMode(nullptr, 1); }),
            "error at Probes:120: assertion failed: value is NULL");
}

TEST(TopProbes, ClassLoadingProbeIsServedNatively) {
  // ourDb is shared by the process, so it is created only if no earlier test did so.
  if (ourDb == nullptr) createDatabase(16);
  ZVector<ZString> names;
  names.add(ZString("com.acme.NotThere"));
  names.add(ZString(kClassLoadingProbeName));
  ProbeCreationResult result;
  // Both names go through one call. The error text is compared whole, so a complaint about the
  // second name would show up as well.
  loadProbeClasses(&names, 0, &result);
  EXPECT_EQ(textOf(result.getErrorText()), "Error: probe class com.acme.NotThere: class not found")
      << "no file is looked for the natively served probe";
  ASSERT_GE(classLoadingTableId, 32);
  EventTable* table = eventTableOf(ourDb, classLoadingTableId);
  ASSERT_NE(table, nullptr);
  // The description is plain text, one item per line: the title, the number 5, then five pairs of
  // a column name and a number.
  EXPECT_EQ(textOf(table->description),
            "Class Loading\n5\nuptime_ns\n1\nthread\n0\nframe\n0\nClass\n4\nLoaded or Unloaded\n2\n");
  ASSERT_NE(classLoadingProbe, nullptr);
  EXPECT_EQ(textOf(classLoadingProbe->name), kClassLoadingProbeName);
  ASSERT_EQ(classLoadingProbe->eventTableIds.size, 1);
  EXPECT_EQ(classLoadingProbe->eventTableIds.get(0), classLoadingTableId);

  // Loading the same names again must neither allocate another table id nor append a second entry
  // to the probe's ids.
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
  // Makes the table look not yet created, whatever an earlier test left behind.
  classLoadingTableId = -1;
  // With the next id at 128 the creation finds no free one: it logs a warning and leaves
  // classLoadingTableId at -1.
  ourDb->nextEventTableId = 128;
  LogCapture log;
  createClassLoadingTable(ZString(kClassLoadingProbeName));
  EXPECT_EQ(classLoadingTableId, -1);
  EXPECT_NE(log.text().find("warning: failed to create Class Loading probe"), std::string::npos);
  ourDb->nextEventTableId = savedNext;
  createClassLoadingTable(ZString(kClassLoadingProbeName));
  EXPECT_GE(classLoadingTableId, 32) << "tried again";
  // The table made here goes again, from the database and from the probe.
  const i32 made = classLoadingTableId;
  if (made >= 32) {
    EventTable* table = eventTableOf(ourDb, made);
    // The slot is emptied before the table is deleted, so the database does not keep a pointer to
    // freed memory.
    publishEventTable(ourDb, made, nullptr);
    delete table;
    ZVector<int>& ids = classLoadingProbe->eventTableIds;
    // The id is dropped only when it is the last entry, where shortening the vector is enough.
    if (ids.size > 0 && ids.get(ids.size - 1) == made) ids.size--;
    // The id is given back only if none was handed out after it: with made = 40, a next id of 41
    // goes back to 40, while 42 stays.
    if (ourDb->nextEventTableId == made + 1) ourDb->nextEventTableId = made;
  }
  classLoadingTableId = savedId;
}

// The CPU profiling natives collect the descriptors of the auto probes
// while event tables made for a probe, under ourLock alone, add top probes:
// the collection reads under ourLock, so that no change overlaps it.
TEST(TopProbes, AutoProbeDescriptorsAreReadUnderOurLock) {
  startupProbeModes.set(ZString("com.acme.AutoReader"), PROBE_AUTO);
  TopProbe* autoProbe = getOrCreateTopProbe(ZString("com.acme.AutoReader"));
  TopProbe* onProbe = getOrCreateTopProbe(ZString("com.acme.OnReader"));
  // Stand-ins: the collection only passes the pointers on.
  ProbeDescriptor* first = reinterpret_cast<ProbeDescriptor*>(static_cast<uintptr_t>(0x1010));
  ProbeDescriptor* second = reinterpret_cast<ProbeDescriptor*>(static_cast<uintptr_t>(0x1020));
  ProbeDescriptor* other = reinterpret_cast<ProbeDescriptor*>(static_cast<uintptr_t>(0x1030));
  autoProbe->descriptors.add(first);
  autoProbe->descriptors.add(second);
  onProbe->descriptors.add(other);
  ZVector<ProbeDescriptor*> collected;
  addAutoProbeDescriptors(collected);
  // Other auto probes may contribute descriptors too, so the pair is searched for instead of being
  // expected at index 0.
  const i32 at = indexIn(collected, first);
  ASSERT_GE(at, 0);
  ASSERT_LT(at + 1, collected.size);
  EXPECT_EQ(collected.get(at + 1), second) << "in order";
  EXPECT_LT(indexIn(collected, other), 0) << "only the auto probes";

  // A collection waits while another thread holds ourLock.
  std::mutex m;
  std::condition_variable changed;
  // Both flags are guarded by m: held tells the test that ourLock is taken, release tells the
  // holder to let go of it.
  bool held = false;
  bool release = false;
  std::thread holder([&] {
    ScopedLock lock(&ourLock, "Test:1");
    std::unique_lock<std::mutex> hold(m);
    held = true;
    changed.notify_all();
    // Waiting gives up m but keeps ourLock, so the main thread can go on and set release while the
    // reader stays blocked.
    changed.wait(hold, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> hold(m);
    changed.wait(hold, [&] { return held; });
  }
  std::atomic<bool> done{false};
  std::thread reader([&] {
    ZVector<ProbeDescriptor*> out;
    addAutoProbeDescriptors(out);
    done = true;
  });
  // Gives a reader that is not blocked the time to finish and set done before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done.load()) << "the collection did not wait for ourLock";
  {
    std::lock_guard<std::mutex> hold(m);
    // Changed under m, so the holder cannot miss it between testing its predicate and going to
    // sleep.
    release = true;
  }
  changed.notify_all();
  holder.join();
  reader.join();
  EXPECT_TRUE(done.load());

  // Collections while the registry grows by thousands (the growth moves
  // its storage; the sanitizer build sees any read of the old one).
  std::atomic<bool> grown{false};
  std::thread grower([&] {
    for (int i = 0; i < 4000; i++) getOrCreateTopProbe(ZString(("com.acme.Grow" + std::to_string(i)).c_str()));
    grown = true;
  });
  i64 rounds = 0;
  while (!grown.load()) {
    ZVector<ProbeDescriptor*> out;
    addAutoProbeDescriptors(out);
    // The grown probes have no descriptors, but this one was added before the growth began and has
    // to be in every collection made meanwhile.
    EXPECT_GE(indexIn(out, second), 0);
    rounds++;
  }
  grower.join();
  EXPECT_GT(rounds, 0);

  // The invented pointers must leave the registry, or a later user of the descriptors could follow
  // them.
  autoProbe->descriptors.size = 0;
  onProbe->descriptors.size = 0;
}

}  // namespace
