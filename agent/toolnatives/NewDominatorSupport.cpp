/*
 * Writes the selected part of an object graph to a dominator input file and loads the computed
 * immediate dominators back into the storage. createInput gives the selected objects the node
 * numbers 1, 2, 3 and so on in ascending object order, leaves out null references, references to
 * roots and duplicates, and writes the node count, one target list per selected object and finally
 * the roots. read rebuilds the same numbering from the selection alone, so it needs the selection
 * bits that createInput was given, and turns each node number back into an object number.
 */
#include "toolnatives/NewDominatorSupport.h"

#include <unistd.h>

#include <memory>

#include "foundation/Fatal.h"
#include "foundation/BufferedFileReader.h"
#include "foundation/FileUtils.h"
#include "foundation/AgentLog.h"
#include "foundation/ZSet.h"
#include "foundation/ZVector.h"
#include "snapshots/SnapshotWriter.h"

namespace {
constexpr const char* kUnit = "NewDominatorSupport.cpp";
constexpr i32 kLineOutsideSelectionList = 102;
constexpr i32 kLineOutsideSelectionSet = 137;
// Below this count duplicates are found by scanning the list, at most 0 + 1 + ... + 126 = 8001
// comparisons for one object; from 128 references on a hash set avoids the quadratic cost.
constexpr i32 kSetThreshold = 128;
constexpr i32 kBufferSize = 0x100000;

inline bool isSelected(const u32* bits, i32 i) { return (bits[i >> 5] & (1u << (i & 31))) != 0; }

void logPlain(const ZString& text) { logMessage(text, nullptr); }
}  // namespace

i32 NewDominatorSupport::createInput(const ZString& path, ObjectStorage& storage, const u32* selection,
                                     const i32* roots, i32 rootCount) {
  logWithMemory(ZString("NewDominatorSupport::createInput: ") + path);
  i32 fd = openFileForWrite(path);
  if (fd < 0) {
    logPlain(ZString("NewDominatorSupport::createInput: error: file could not be created"));
    return -1;
  }
  struct Closer {
    i32 fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  i32 n = storage.N;
  ZPresizedVector<i32> o2c(n);
  logWithMemory(ZString("NewDominatorSupport::createInput: o2c created"));
  // Number 0 stays free to mean "not selected", so nc ends one above the number of selected
  // objects: objects 3, 5 and 9 become nodes 1, 2 and 3, and nc is 4.
  i32 nc = 1;
  for (i32 i = 1; i < n; i++) {
    if (isSelected(selection, i)) o2c.set(i, nc++);
  }
  ZString summary("NewDominatorSupport::createInput: roots=");
  summary.append(static_cast<long long>(rootCount));
  summary.append("\n  N=");
  summary.append(static_cast<long long>(n));
  summary.append("\n  NC=");
  summary.append(static_cast<long long>(nc));
  logPlain(summary);

  // One bit per object keeps the root test in the reference loop at constant cost; the trailing ()
  // zeroes the words.
  std::unique_ptr<u32[]> rootBits(new u32[static_cast<size_t>(n / 32 + 1)]());
  for (i32 k = 0; k < rootCount; k++) {
    i32 r = roots[k];
    if (r >= 0 && r < n) rootBits[r >> 5] |= 1u << (r & 31);
  }

  std::unique_ptr<SnapshotWriter> writer(new SnapshotWriter(fd, true, 1));
  writer->writeInt(static_cast<u32>(nc));
  i64 allRefs = 0;
  i64 notNullRefs = 0;
  i64 writtenRefs = 0;
  RefTable& refs = storage.refs;
  ZVector<i32> targets;
  for (i32 i = 1; i < n; i++) {
    if (!isSelected(selection, i)) continue;
    i32 count = refs.getCount(i);
    allRefs += count;
    // The compact number of the k-th reference of i; 0 for a null reference
    // and for one to a root, which are left out.
    auto targetOf = [&](i32 k, i32 line) {
      i32 t = refs.getRef(i, k);
      if (t == 0) return 0;
      // References to roots are counted here although they are not written, so not_null_refs can
      // exceed written_refs even without duplicates.
      notNullRefs++;
      if (isSelected(rootBits.get(), t)) return 0;
      i32 c = o2c[t];
      // A selected object may refer only to selected objects and roots: another target has no node
      // number that could be written. The line passed in tells which of the two branches met it.
      if (c == 0) assertionFailed("assertion failed", kUnit, line);
      return c;
    };
    if (count < kSetThreshold) {
      targets.removeRange(0, targets.size);
      for (i32 k = 0; k < count; k++) {
        i32 c = targetOf(k, kLineOutsideSelectionList);
        if (c == 0) continue;
        bool seen = false;
        for (i32 j = 0; j < targets.size && !seen; j++) seen = targets[j] == c;
        if (!seen) targets.add(c);
      }
      // The count precedes the targets in the file, so duplicates have to be gone before anything
      // of this object is written.
      writer->writeInt(static_cast<u32>(targets.size));
      for (i32 j = 0; j < targets.size; j++) writer->writeInt(static_cast<u32>(targets[j]));
      writtenRefs += targets.size;
    } else {
      ZSet<i32> set(count);
      for (i32 k = 0; k < count; k++) {
        i32 c = targetOf(k, kLineOutsideSelectionSet);
        if (c != 0) set.add(c);
      }
      writer->writeInt(static_cast<u32>(set.size));
      // Targets leave the set in slot order, not in reference order.
      for (i32 slot = 0; slot < set.capacity; slot++) {
        if (set.states[slot] == zslotFull) writer->writeInt(static_cast<u32>(set.keys[slot]));
      }
      writtenRefs += set.size;
    }
  }
  ZString totals("NewDominatorSupport::createInput: all_refs=");
  totals.append(static_cast<long long>(allRefs));
  totals.append(" not_null_refs=");
  totals.append(static_cast<long long>(notNullRefs));
  totals.append(" written_refs=");
  totals.append(static_cast<long long>(writtenRefs));
  logWithMemory(totals);

  writer->writeInt(static_cast<u32>(rootCount));
  for (i32 k = 0; k < rootCount; k++) writer->writeInt(static_cast<u32>(o2c[roots[k]]));
  ZString error = writer->getError();
  if (error.length != 0) logPlain(ZString("NewDominatorSupport::createInput: error: ") + error);
  writer.reset();
  ::close(fd);
  // The descriptor number can be reused as soon as it is closed; -1 keeps the closer from closing
  // somebody else's file.
  closer.fd = -1;
  logWithMemory(ZString("NewDominatorSupport::createInput: done"));
  return error.length != 0 ? -1 : nc;
}

bool NewDominatorSupport::read(const ZString& path, ObjectStorage& storage, const u32* selection, i32 nc) {
  i32 n = storage.N;
  if (nc == -1) {
    nc = 1;
    for (i32 i = 1; i < n; i++) {
      if (isSelected(selection, i)) nc++;
    }
  }
  ZString summary("NewDominatorSupport::read: ");
  summary.append(path);
  summary.append("\n  N=");
  summary.append(static_cast<long long>(n));
  summary.append("\n  NC=");
  summary.append(static_cast<long long>(nc));
  logPlain(summary);
  i32 fd = openFileForRead(path);
  if (fd < 0) {
    logPlain(ZString("NewDominatorSupport::read: error: file could not be opened"));
    return false;
  }
  struct Closer {
    i32 fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // The inverse of createInput's o2c, filled by the same ascending walk: with objects 3, 5 and 9
  // selected, c2o[2] is 5.
  ZPresizedVector<i32> c2o(nc);
  i32 j = 1;
  for (i32 i = 1; i < n; i++) {
    if (isSelected(selection, i)) c2o.set(j++, i);
  }
  std::unique_ptr<u8[]> buffer(new u8[kBufferSize]);
  BufferedFileReader reader(fd, buffer.get(), kBufferSize);
  // The file holds one value for each node from 1 to nc - 1 and none for node 0.
  for (i32 c = 1; c < nc; c++) {
    i32 v = readLittleEndianInt(reader);
    if (reader.count < 0) {
      logPlain(ZString("NewDominatorSupport::read: I/O error"));
      return false;
    }
    // This check also keeps c2o[v] inside its bounds. Dominators stored before a bad value stay in
    // idom, so after false the array may be partly overwritten.
    if (v < 0 || v >= nc) {
      ZString line("NewDominatorSupport::read: error: bad input: ");
      line.append(static_cast<long long>(v));
      logPlain(line);
      return false;
    }
    storage.idom.data[c2o[c]] = static_cast<u32>(c2o[v]);
  }
  if (reader.count < 0) {
    logPlain(ZString("NewDominatorSupport::read: I/O error"));
    return false;
  }
  logPlain(ZString("NewDominatorSupport::read: done"));
  return true;
}
