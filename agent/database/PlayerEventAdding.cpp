/*
 * Turns row operations on event tables into small arrays of 32-bit words and appends them to a
 * thread's event buffer. An operation builds a Player, which picks the target buffer and decides
 * whether ourLock is needed, and holds that lock while the words are filled in and appended. The
 * first three words are the kind, the table and the row. The row id comes from createRow, and its
 * 0 for a refused row makes the later commands for that row do nothing.
 */
#include "database/PlayerEventAdding.h"

#include "database/DB.h"
#include "database/EventTable.h"
#include "database/EventTableOperations.h"
#include "database/ThreadEventBuffer.h"
#include "database/ThreadInfo.h"
#include "database/ZNodeTree.h"
#include "foundation/Fatal.h"
#include "foundation/JavaGlobals.h"
#include "foundation/ScopedLock.h"
#include "foundation/UptimeClock.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

namespace {

constexpr const char* kSource = "PlayerEventAdding";
constexpr const char* kMessageTableDescription = "Message\n4\nuptime_ns\n1\nCategory\n2\nMessage\n2\nDetail\n2\n";

// Whose buffer gets the calling thread's commands.
struct Player {
  ThreadInfo* own;     // the calling thread's record, or null
  ThreadInfo* target;  // own, or the pseudo thread of threads without one
  bool shared;         // target is written by several threads: ourLock

  // The members are initialised in the order of their declaration, and target and shared both read
  // own, so own must stay first. While mainEnv is null no record is looked up and the thread
  // counts as one without a record.
  explicit Player(JNIEnv* env)
      : own(mainEnv == nullptr ? nullptr : threadInfoOf(env, nullptr)),
        target(own != nullptr ? own : unknownThreadInfo),
        shared(own == nullptr || own == vmStartThreadInfo) {}

  CriticalSection* lock() const { return shared ? &ourLock : nullptr; }
  // The last argument is true only when the calling thread writes to its own unshared buffer;
  // otherwise the caller must hold lock() around this call.
  void append(const u32* words, i32 n) const { appendEvent(target, words, n, !shared); }
};

i64 uptimeNs() { return agentUptimeClock.elapsedNs(); }

// Frees a dropped command's text.
void drop(ZString* text) { delete text; }

// Tests for refusal before it takes a row id, so a refused row uses up no id and leaves no record.
// The record has six words: kind, table, row, two for the time and one for the stack node.
i32 createRow(JNIEnv* env, const Player& player, i32 tableId) {
  DB* db = requireDb(kSource, 38);
  EventTable* table = eventTableOf(db, tableId);
  if (table == nullptr || table->root()->liveRows() >= ourOptions.probeTableLengthLimit) return 0;
  if (player.own != nullptr && player.own->isAgentThread && tableId != messageTableId.load()) return 0;
  ScopedLock lock(player.lock(), "PlayerEventAdding:57");
  const i32 row = nextEventRowId();
  u32 w[6] = {EVENT_CREATE_ROW, static_cast<u32>(tableId), static_cast<u32>(row)};
  putEventLong(w + 3, uptimeNs());
  i32 node = 0;
  if (player.own != nullptr && __atomic_load_n(&player.own->tracingStackSent, __ATOMIC_RELAXED) &&
      (capabilityWord & 0x400) == 0) {
    node = -1;  // the replay takes the thread's tracing frame
  } else if (table->frameColumn >= 0) {
    // The node is looked up in the tree of target, not of own, because the record goes into
    // target's buffer. For the shared pseudo thread this also changes a shared tree, hence the
    // lock taken above.
    node = rowStackNode(env, player.target);
  }
  w[5] = static_cast<u32>(node);
  player.append(w, 6);
  return row;
}

// Takes no lock itself; the caller holds player.lock(). The text pointer fills the last two words
// and belongs to the command from here on.
void appendStringColumn(const Player& player, i32 table, i32 row, i32 column, ZString* text) {
  u32 w[6] = {EVENT_STRING_COLUMN, static_cast<u32>(table), static_cast<u32>(row), static_cast<u32>(column)};
  putEventText(w + 4, text);
  player.append(w, 6);
}

}  // namespace

std::atomic<i32> messageTableId{-2};

i32 rowStackNode(JNIEnv* env, ThreadInfo* target) {
  // Starting from the dead phase, a null mainEnv, a failed GetPhase and any phase but the live one
  // all give node 0, and the call tree is not touched.
  jvmtiPhase phase = JVMTI_PHASE_DEAD;
  if (mainEnv == nullptr || mainEnv->GetPhase(&phase) != JVMTI_ERROR_NONE || phase != JVMTI_PHASE_LIVE) return 0;
  return target->getCallTree().stackNodeWithLine(env);
}

i32 appendCreateRow(JNIEnv* env, i32 table) { return createRow(env, Player(env), table); }

void appendCloseRow(JNIEnv* env, i32 table, i32 row, bool noTime, ZString* text) {
  DB* db = requireDb(kSource, 110);
  // A refused row (0) has nothing to close.
  if (eventTableOf(db, table) == nullptr || row < 1) return drop(text);
  const Player player(env);
  ScopedLock lock(player.lock(), "PlayerEventAdding:110");
  u32 w[7] = {EVENT_CLOSE_ROW, static_cast<u32>(table), static_cast<u32>(row)};
  // With noTime the two time words carry 0 in place of the current uptime.
  putEventLong(w + 3, noTime ? 0 : uptimeNs());
  putEventText(w + 5, text);
  player.append(w, 7);
}

void appendDeleteRow(JNIEnv* env, i32 table, i32 row) {
  DB* db = requireDb(kSource, 144);
  if (eventTableOf(db, table) == nullptr || row < 1) return;
  const Player player(env);
  ScopedLock lock(player.lock(), "PlayerEventAdding:144");
  const u32 w[3] = {EVENT_DELETE_ROW, static_cast<u32>(table), static_cast<u32>(row)};
  player.append(w, 3);
}

void appendSetInt32Column(JNIEnv* env, i32 table, i32 row, i32 column, i32 value) {
  // Rows refused by appendCreateRow arrive here as 0, so callers may set columns without testing
  // the id first.
  if (row < 1) return;
  const Player player(env);
  ScopedLock lock(player.lock(), "PlayerEventAdding:168");
  const u32 w[5] = {EVENT_INT_COLUMN, static_cast<u32>(table), static_cast<u32>(row), static_cast<u32>(column),
                    static_cast<u32>(value)};
  player.append(w, 5);
}

void appendSetLongColumn(JNIEnv* env, i32 table, i32 row, i32 column, i64 value) {
  if (row < 1) return;
  const Player player(env);
  ScopedLock lock(player.lock(), "PlayerEventAdding:194");
  // A 64-bit value takes two words, which makes this record six words long where the int32 one has
  // five.
  u32 w[6] = {EVENT_LONG_COLUMN, static_cast<u32>(table), static_cast<u32>(row), static_cast<u32>(column)};
  putEventLong(w + 4, value);
  player.append(w, 6);
}

void appendSetStringColumn(JNIEnv* env, i32 table, i32 row, i32 column, ZString* text) {
  if (row < 1) return drop(text);
  const Player player(env);
  ScopedLock lock(player.lock(), "PlayerEventAdding:222");
  appendStringColumn(player, table, row, column, text);
}

void appendMessage(JNIEnv* env, const ZString& category, const ZString& message, const ZString& detail) {
  const Player player(env);
  // Held over the row and its three columns, so that for a shared buffer no other thread's
  // commands come between them. createRow, and the table creation below, may take ourLock again on
  // the same thread, so the lock has to be reentrant.
  ScopedLock lock(player.lock(), "PlayerEventAdding:248");
  if (messageTableId.load() == -2) {
    ScopedLock creation(&ourLock, "PlayerEventAdding:250");
    DB* db = requireDb(kSource, 252);
    // Tested again under the lock: two first messages make one table.
    if (messageTableId.load() == -2) messageTableId.store(db->createEventTable(ZString(kMessageTableDescription)));
  }
  const i32 table = messageTableId.load();
  if (table < 0) return;
  const i32 row = createRow(env, player, table);
  if (row < 1) return;
  // Columns count from 0 and uptime_ns is column 0, so Category, Message and Detail are 1 to 3.
  // The copies are made only once the row is accepted, which leaves nothing to free on the early
  // returns.
  appendStringColumn(player, table, row, 1, new ZString(category));
  appendStringColumn(player, table, row, 2, new ZString(message));
  appendStringColumn(player, table, row, 3, new ZString(detail));
}
