/*
 * Finds the immediate dominator of each node of a graph by running semi-NCA in stages that hand
 * data on through temporary files. The constructor drives it: a depth-first numbering writes the
 * parents, the numbers go to a second file, and predecessor lists built from a new reading of the
 * input go to a third. Semidominators are then computed from the highest number down, turned into
 * immediate dominators and mapped back from numbers to nodes. The idom array holds numbers, then
 * semidominators, then the result, so all three files must be complete before the semidominator
 * stage overwrites it.
 */
#include "toolnatives/DominatorComputerSnca_LowMem.h"

#include <unistd.h>

#include <memory>
#include <vector>

#include "foundation/Fatal.h"
#include "foundation/BufferedFileReader.h"
#include "foundation/FileUtils.h"
#include "foundation/AgentLog.h"
#include "foundation/WinEnv.h"
#include "foundation/WinProcess.h"
#include "foundation/WinTime.h"
#include "snapshots/SnapshotWriter.h"
#include "toolnatives/BigIntArray64.h"
#include "toolnatives/SncaSteps.h"
#include "toolnatives/ZeroedMemory.h"

namespace {
constexpr const char* kUnit = "DominatorComputerSnca_LowMem.cpp";
constexpr i32 kLineOpenForReading = 14;
constexpr i32 kLineOpenForWriting = 35;
constexpr i32 kLineWriteError = 45;
constexpr i32 kLineInputCount = 66;
constexpr i32 kLineInputCountAgain = 85;
constexpr i32 kLineNotAllReached = 180;
constexpr i32 kLineStackNotEmpty = 343;
constexpr i32 kBufferSize = 0x100000;
// How far the loops read ahead to start memory loads early.
constexpr i32 kReadAhead = 8;
// The batch size affects speed and memory but not the result, since batches are worked through in
// file order.
constexpr i32 kBatchNodes = 64;

void logStage(const char* text) { logWithMemory(ZString(text)); }

void logStage(const char* text, i64 value) { logWithMemory(withNumber(text, value)); }

// The root set is walked slot by slot up to its capacity, so slots that hold no key have to be
// skipped. Roots therefore come in slot order, not in the order of the caller's list.
bool isUsedRootSlot(const ZSet<i32>& set, i32 slot) { return set.states[slot] == zslotFull; }
}  // namespace

void (*DominatorComputerSnca_LowMem::beforeSpillFilesDeleted)(const DominatorSpillFiles&) = nullptr;

void SpillFileReader::open(const ZString& path) {
  descriptor = openFileForRead(path);
  if (descriptor < 0) fatalError(ZString("Failed to open file for reading: ") + path, kUnit, kLineOpenForReading);
  buffer = new u8[kBufferSize];
  reader = new BufferedFileReader(descriptor, buffer, kBufferSize);
}

i32 SpillFileReader::readInt() { return readLittleEndianInt(*reader); }

void SpillFileReader::rewind() { reader->seek(0); }

// Can run twice: the pointers and the descriptor are reset, so the destructor's call after an
// explicit close does nothing. The reader goes before the buffer it was given.
void SpillFileReader::close() {
  delete reader;
  reader = nullptr;
  delete[] buffer;
  buffer = nullptr;
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

void SpillFileWriter::open(const ZString& path, bool* created) {
  // Spill files live in shared directories: never reuse or follow an
  // existing name.
  descriptor = createFileExclusive(path);
  if (descriptor < 0) fatalError(ZString("Failed to open file for writing: ") + path, kUnit, kLineOpenForWriting);
  // Set before the writer is allocated, so that the file is still deleted if that allocation
  // throws.
  if (created != nullptr) *created = true;
  logMessage(ZString("File opened for writing: ") + path, nullptr);
  writer = new SnapshotWriter(descriptor, true, 1);
}

void SpillFileWriter::writeInt(i32 value) { writer->writeInt(static_cast<u32>(value)); }

// writeInt reports nothing, so a failed write comes to light here. Needs an open writer; the error
// must be fetched before discard deletes it.
void SpillFileWriter::close() {
  ZString error = writer->getError();
  if (error.length != 0) fatalError(ZString("write error: ") + error, kUnit, kLineWriteError);
  discard();
}

// Drops the writer without looking at its error. The destructor uses this, so unwinding after
// another failure does not raise a second one.
void SpillFileWriter::discard() {
  delete writer;
  writer = nullptr;
  if (descriptor >= 0) ::close(descriptor);
  descriptor = -1;
}

DominatorSpillFiles::DominatorSpillFiles(const ZString& tempDir, const ZString& prefix)
    : parentPath(tempFilePath(tempDir, prefix + "_parent.tmp")),
      node2ordinalPath(tempFilePath(tempDir, prefix + "_node2ordinal.tmp")),
      brtPath(tempFilePath(tempDir, prefix + "_brt.tmp")) {}

// The file is recognised by the address of path, not by its text: a copy of one of the three
// strings ends in the assertion.
void DominatorSpillFiles::create(SpillFileWriter& writer, const ZString& path) {
  bool* created = nullptr;
  if (&path == &parentPath) created = &parentCreated;
  if (&path == &node2ordinalPath) created = &node2ordinalCreated;
  if (&path == &brtPath) created = &brtCreated;
  if (created == nullptr) assertionFailed("assertion failed", kUnit, kLineOpenForWriting);
  writer.open(path, created);
}

void DominatorSpillFiles::deleteCreated() {
  struct {
    bool& created;
    const ZString& path;
  } files[] = {{parentCreated, parentPath}, {brtCreated, brtPath}, {node2ordinalCreated, node2ordinalPath}};
  for (auto& f : files) {
    if (!f.created) continue;
    // The flag is cleared first, so the destructor's later call does not delete the same name
    // again.
    f.created = false;
    deleteFile(f.path);
  }
}

DominatorComputerSnca_LowMem::DominatorComputerSnca_LowMem(const ZString& inputPath, i32 n, RefTable* refs,
                                                           const i32* rootList, i32 rootCount, BigIntArray* idom,
                                                           const ZString& tempDir)
    : N(0), roots(nullptr), stack(nullptr) {
  // Locals own the tables while the constructor runs, because the destructor is not called if it
  // throws. The members roots and stack just point at what these locals own.
  std::unique_ptr<RefTable> input(refs);
  std::unique_ptr<ZSet<i32>> rootSet(new ZSet<i32>(rootCount));
  roots = rootSet.get();
  logStage("_dcc: enter: N=", n);
  for (i32 i = 0; i < rootCount; i++) roots->add(rootList[i]);
  N = n;
  // Process id and clock keep the names of different runs apart in a shared directory; if a name
  // exists all the same, the exclusive create fails.
  i64 clock = getTimeNs();
  prefix = ZString("zortmp_");
  prefix.append(static_cast<long long>(getProcessId()));
  prefix.append("_");
  prefix.append(static_cast<long long>(clock));
  // Declared before the spill readers and writers: on a failure they are destroyed first, which
  // closes their descriptors before the files are deleted.
  DominatorSpillFiles files(tempDir, prefix);

  i32 numbered = dfsd(input.get(), idom, files);
  logStage("_dcc: 1: n=", numbered);
  input.reset();
  // A node that was not reached would still have number 0 and be taken for the virtual root in the
  // later stages.
  if (numbered != N) assertionFailed("assertion failed", kUnit, kLineNotAllReached);

  u32* out = idom->data;
  logStage("_dcc: 2");
  {
    SpillFileWriter node2ordinal;
    files.create(node2ordinal, files.node2ordinalPath);
    // The position in the file is the node and the value its number; the final mapping back needs
    // this after idom has been overwritten.
    for (i32 i = 0; i < numbered; i++) node2ordinal.writeInt(static_cast<i32>(out[i]));
    node2ordinal.close();
  }
  logStage("_dcc: 3");
  buildPredecessorFile(inputPath, idom, files);

  // Semidominators. da1: ancestor links, da2: labels, idom: semidominators.
  logStage("_dcc: 4");
  // Allocated after the predecessor table has been freed on return from buildPredecessorFile,
  // which keeps the peak memory down.
  std::unique_ptr<BigIntArray> da1(new BigIntArray(ZString("da_1"), N));
  std::unique_ptr<BigIntArray> da2(new BigIntArray(ZString("da_2"), N));
  u32* ancestor = da1->data;
  u32* label = da2->data;
  u32* semi = out;
  {
    SpillFileReader parents;
    parents.open(files.parentPath);
    for (i32 i = 0; i < numbered; i++) {
      ancestor[i] = static_cast<u32>(parents.readInt());
      label[i] = static_cast<u32>(i);
      semi[i] = static_cast<u32>(i);
    }
    parents.close();
  }
  logStage("_dcc: 5");
  std::unique_ptr<ZVector<i32, 1024>> path(new ZVector<i32, 1024>());
  stack = path.get();
  SpillFileReader predecessors;
  predecessors.open(files.brtPath);
  // The lists are read in batches of numbers, the next batch's memory
  // fetched while the current one is worked through.
  std::vector<u32> lists[2];
  std::vector<i32> ends[2];
  // Reads the lists of up to 64 numbers, from downwards, stopping at 1. The ends are running
  // totals: lists of 2, 0 and 3 entries give 2, 2, 5. A start below 1 leaves the batch empty, as
  // happens after the last one.
  auto readLists = [&](i32 which, i32 from) {
    lists[which].clear();
    ends[which].clear();
    for (i32 i = from; i >= 1 && i > from - kBatchNodes; i--) {
      i32 length = predecessors.readInt();
      for (i32 k = 0; k < length; k++) {
        u32 v = static_cast<u32>(predecessors.readInt());
        lists[which].push_back(v);
        __builtin_prefetch(&semi[v]);
        __builtin_prefetch(&ancestor[v]);
      }
      ends[which].push_back(static_cast<i32>(lists[which].size()));
    }
  };
  i32 current = 0;
  readLists(0, N - 1);
  // Goes down in the order in which the file was written, so it is read straight through. With N =
  // 100 the batches are 99 to 36 and 35 to 1.
  for (i32 from = N - 1; from >= 1; from -= kBatchNodes) {
    i32 which = current;
    current ^= 1;
    readLists(current, from - kBatchNodes);
    const std::vector<u32>& list = lists[which];
    size_t e = 0;
    i32 i = from;
    for (i32 end : ends[which]) {
      // Still i itself at this point, so a self-reference changes nothing.
      u32 best = semi[i];
      for (; e < static_cast<size_t>(end); e++) {
        u32 v = list[e];
        // A predecessor above i has been processed, so its label is brought up to date first. One
        // below i has not, and its semi is still its own number. For i = 5 with predecessors 2 and
        // 7, where label[7] becomes 1, best goes from 5 to 2 to 1.
        if (static_cast<i32>(v) > i) {
          compress(ancestor, label, i, static_cast<i32>(v));
          v = label[v];
        }
        if (semi[v] < best) best = semi[v];
      }
      semi[i] = best;
      // The label takes the semidominator's number, not i; that is why the lookup above goes
      // through semi[label[v]].
      label[i] = best;
      i--;
    }
  }
  logStage("_dcc: 6: stack size (bytes): ", static_cast<i64>(stack->capacity) * 4 + 8);
  predecessors.close();
  da2.reset();

  // Immediate dominators: the nearest ancestor numbered at most the semi.
  {
    SpillFileReader parents;
    parents.open(files.parentPath);
    // Path compression works on the ancestor links, so the tree parents are loaded afresh.
    for (i32 i = 0; i < numbered; i++) ancestor[i] = static_cast<u32>(parents.readInt());
    parents.close();
  }
  logStage("_dcc: 7");
  // The same array under a second name: it goes in as parents and comes out as immediate
  // dominators, both as numbers.
  u32* dom = ancestor;
  {
    ZeroedArray<u32> jump(static_cast<size_t>(numbered));
    ZeroedArray<u32> span(static_cast<size_t>(numbered));
    sncaImmediateDominators(dom, semi, numbered, &jump[0], &span[0]);
  }
  std::unique_ptr<BigIntArray> da3(new BigIntArray(ZString("da_3"), N));
  u32* vertex = da3->data;
  {
    SpillFileReader node2ordinal;
    node2ordinal.open(files.node2ordinalPath);
    // Inverts the numbering: if node 7 has number 3, vertex[3] becomes 7.
    for (i32 k = 0; k < numbered; k++) vertex[node2ordinal.readInt()] = static_cast<u32>(k);
    node2ordinal.close();
  }
  logStage("_dcc: 8");
  // Both sides go from numbers to nodes. If number 3 is node 7, number 1 is node 4 and dom[3] is
  // 1, then out[7] becomes 4. The semidominators in out are no longer needed.
  for (i32 k = 0; k < numbered; k++) out[vertex[k]] = vertex[dom[k]];
  da3.reset();
  if (beforeSpillFilesDeleted != nullptr) beforeSpillFilesDeleted(files);
  files.deleteCreated();
  logStage("_dcc: exit");
  da1.reset();
  path.reset();
  stack = nullptr;
  // The object is complete, so the destructor takes over deleting the set through the member
  // roots.
  rootSet.release();
}

DominatorComputerSnca_LowMem::~DominatorComputerSnca_LowMem() { delete roots; }

// Numbers the nodes in depth-first preorder and writes each one's parent number in the order of
// numbering, so the position in the file is the child's number. Returns how many nodes were
// numbered, node 0 included. idom must be all zero on entry, since 0 stands for not yet numbered.
i32 DominatorComputerSnca_LowMem::dfsd(RefTable* refs, BigIntArray* idom, DominatorSpillFiles& files) {
  logStage("_dcc: dfsd: 1 begin");
  // One bit per node; the extra word covers the remainder. N = 70 gives 3 words, enough for 96
  // bits.
  ZeroedArray<u32> visited(static_cast<size_t>(N / 32 + 1));
  logStage("_dcc: dfsd: 2 begin");
  // An explicit stack in place of recursion, so long chains do not use up the thread's stack. Each
  // level takes two entries: the node and the index of its next reference to try.
  std::unique_ptr<BigIntArray64> levels(new BigIntArray64());
  logStage("_dcc: dfsd: 3 begin");
  SpillFileWriter parents;
  files.create(parents, files.parentPath);
  logStage("_dcc: dfsd: 4 begin");
  u32* number = idom->data;
  number[0] = 0;
  parents.writeInt(0);
  visited[0] |= 1u;
  u32 next = 1;
  i32 depth = 0;
  for (i32 slot = 0; slot < roots->capacity; slot++) {
    if (!isUsedRootSlot(*roots, slot)) continue;
    i32 r = roots->keys[slot];
    // Already reached from an earlier root, so it keeps its number and its parent.
    if (number[r] != 0) continue;
    if (depth != 0) assertionFailed("assertion failed", kUnit, kLineStackNotEmpty);
    levels->set(0, static_cast<u32>(r));
    levels->set(1, 0);
    depth = 1;
    while (depth > 0) {
      i32 level = depth - 1;
      u32 u = levels->get(2 * level);
      u32 k = levels->get(2 * level + 1);
      i32 count;
      const u32* list = refs->inlineEntries(static_cast<i32>(u), count);
      // True just the first time a node is on top; later returns to it resume its list at k. Node
      // 70 is bit 6 of word 2.
      if ((visited[u >> 5] & (1u << (u & 31))) == 0) {
        number[u] = next;
        visited[u >> 5] |= 1u << (u & 31);
        // The parent is the node one level down the stack. At depth 3 that is level 1, whose node
        // is at index 2. A root's parent is the virtual root, 0.
        parents.writeInt(depth == 1 ? 0 : static_cast<i32>(number[levels->get(2 * (depth - 2))]));
        next++;
        // Read ahead: the numbers and lists of the first targets.
        for (i32 j = 0; list != nullptr && j < count && j < kReadAhead; j++) {
          __builtin_prefetch(&number[list[j]]);
          __builtin_prefetch(&refs->starts.data[2 * static_cast<u64>(list[j])]);
        }
        for (i32 j = 0; list != nullptr && j < count && j < kReadAhead; j++) {
          i32 length;
          const u32* childList = refs->inlineEntries(static_cast<i32>(list[j]), length);
          if (childList != nullptr) __builtin_prefetch(childList);
        }
      }
      count = refs->getCount(static_cast<i32>(u));
      bool pushed = false;
      while (static_cast<i32>(k) < count) {
        u32 t = list != nullptr ? list[k] : static_cast<u32>(refs->getRef(static_cast<i32>(u), static_cast<i32>(k)));
        k++;
        // Node 0 also has number 0, hence the separate test. A pushed node gets its number in the
        // very next round, so no node is on the stack twice.
        if (t != 0 && number[t] == 0) {
          levels->set(2 * depth, t);
          levels->set(2 * depth + 1, 0);
          depth++;
          pushed = true;
          break;
        }
      }
      if (pushed) {
        // Saves the place after the child just pushed, so the scan does not start over when this
        // node is on top again.
        levels->set(2 * level + 1, k);
      } else {
        depth--;
      }
    }
  }
  logStage("_dcc: dfsd: 4 end");
  logStage("_dcc: dfsd: 3 end");
  parents.close();
  logStage("_dcc: dfsd: 2 end");
  levels.reset();
  visited.reset();
  logStage("_dcc: dfsd: 1 end");
  return static_cast<i32>(next);
}

// Turns the references around in two passes over the input, first counting and then filling. Needs
// the numbers in idom and the finished number file, and the input must be unchanged since refs was
// read from it.
void DominatorComputerSnca_LowMem::buildPredecessorFile(const ZString& inputPath, BigIntArray* idom,
                                                        DominatorSpillFiles& files) {
  u32* number = idom->data;
  SpillFileReader input;
  input.open(inputPath);
  if (input.readInt() != N) assertionFailed("assertion failed", kUnit, kLineInputCount);
  ZeroedArray<i32> counts(static_cast<size_t>(N));
  logStage("_dcc: brt: 1");
  {
    // Targets are taken in batches: those of the next batch are fetched
    // while the current one is counted.
    std::vector<i32> pending[2];
    auto readTargets = [&](std::vector<i32>& out, i32 from) {
      out.clear();
      for (i32 o = from; o < N && o < from + kBatchNodes; o++) {
        i32 count = input.readInt();
        for (i32 k = 0; k < count; k++) {
          i32 t = input.readInt();
          out.push_back(t);
          __builtin_prefetch(&counts[t]);
        }
      }
    };
    i32 which = 0;
    readTargets(pending[0], 1);
    for (i32 from = 1; from < N; from += kBatchNodes) {
      std::vector<i32>& targets = pending[which];
      which ^= 1;
      readTargets(pending[which], from + kBatchNodes);
      for (i32 t : targets) {
        // Counts downwards: a negative value means that the length has not yet been set in the
        // table.
        if (t != 0) counts[t]--;
      }
    }
  }
  input.rewind();
  if (input.readInt() != N) assertionFailed("assertion failed", kUnit, kLineInputCountAgain);
  std::unique_ptr<RefTable> brt(new RefTable(ZString("brt"), N));
  logStage("_dcc: brt: 2");
  SpillFileReader node2ordinal;
  node2ordinal.open(files.node2ordinalPath);
  // Skips the entry of node 0, because the input's lists start with node 1 and both files must
  // advance together.
  node2ordinal.readInt();
  // The nodes are read in batches; while one batch is linked in, the memory
  // of the next one is already being fetched.
  struct Batch {
    std::vector<i32> numbers;  // number of each node of the batch
    std::vector<i32> ends;     // end of each node's targets in targets
    std::vector<i32> targets;
    void clear() {
      numbers.clear();
      ends.clear();
      targets.clear();
    }
  };
  Batch batches[2];
  auto readBatch = [&](Batch& b, i32 from) {
    b.clear();
    for (i32 o = from; o < N && o < from + kBatchNodes; o++) {
      b.numbers.push_back(node2ordinal.readInt());
      i32 count = input.readInt();
      for (i32 k = 0; k < count; k++) {
        i32 t = input.readInt();
        b.targets.push_back(t);
        __builtin_prefetch(&counts[t]);
        __builtin_prefetch(&number[t]);
      }
      b.ends.push_back(static_cast<i32>(b.targets.size()));
    }
  };
  i32 current = 0;
  readBatch(batches[0], 1);
  for (i32 from = 1; from < N; from += kBatchNodes) {
    Batch& b = batches[current];
    current ^= 1;
    readBatch(batches[current], from + kBatchNodes);
    // The address depends on number[t], which was itself fetched when the batch was read, one
    // round earlier.
    for (i32 t : b.targets) __builtin_prefetch(&brt->starts.data[2 * static_cast<u64>(number[t])]);
    // Runs on across the nodes of the batch, since the ends are running totals.
    i32 e = 0;
    for (size_t j = 0; j < b.numbers.size(); j++) {
      i32 s = b.numbers[j];
      for (; e < b.ends[j]; e++) {
        i32 t = b.targets[static_cast<size_t>(e)];
        if (t == 0) continue;
        // The first sight of a target flips its count and sets the length; the list then fills
        // from the back. A count of -3 becomes 3, and the sources go to places 2, 1 and 0. It ends
        // at 0, so the length is not set again.
        if (counts[t] < 0) {
          counts[t] = -counts[t];
          brt->setCount(static_cast<i32>(number[t]), counts[t]);
        }
        counts[t]--;
        brt->setRef(static_cast<i32>(number[t]), s, counts[t]);
      }
    }
  }
  logStage("_dcc: brt: 3");
  counts.reset();
  input.close();
  node2ordinal.close();
  // Done after the edges, so that a root ends with the virtual root as its one predecessor. That
  // gives semidominator 0, the lowest possible, which no other predecessor could change.
  for (i32 slot = 0; slot < roots->capacity; slot++) {
    if (!isUsedRootSlot(*roots, slot)) continue;
    i32 r = roots->keys[slot];
    brt->setCount(static_cast<i32>(number[r]), 1);
    brt->setRef(static_cast<i32>(number[r]), static_cast<i32>(number[0]), 0);
  }
  SpillFileWriter out;
  files.create(out, files.brtPath);
  // Highest number first, each list preceded by its length, because the semidominator loop reads
  // the file in this order without seeking.
  for (i32 i = N - 1; i >= 1; i--) {
    i32 count = brt->getCount(i);
    out.writeInt(count);
    for (i32 k = 0; k < count; k++) out.writeInt(brt->getRef(i, k));
  }
  out.close();
  logStage("_dcc: brt: 4");
}

// Works on the shared stack, so the member must be set before the first call. It may change
// ancestor and label.
void DominatorComputerSnca_LowMem::compress(u32* ancestor, u32* label, i32 i, i32 v) {
  sncaCompress(*stack, ancestor, label, i, v);
}
