#pragma once

#include "foundation/Types.h"
#include "foundation/ZSet.h"
#include "foundation/ZString.h"
#include "toolnatives/BigIntArray.h"
#include "toolnatives/RefTable.h"

class BufferedFileReader;
class SnapshotWriter;

// A spill file read back as little-endian i32 through a 1 MiB buffer.
struct SpillFileReader {
  i32 descriptor = -1;
  BufferedFileReader* reader = nullptr;
  u8* buffer = nullptr;

  void open(const ZString& path);
  i32 readInt();
  void rewind();
  void close();
  ~SpillFileReader() { close(); }
};

// A spill file written as little-endian i32 through a 1 MiB buffer.
struct SpillFileWriter {
  i32 descriptor = -1;
  SnapshotWriter* writer = nullptr;

  // created, when given, becomes true as soon as the file exists.
  void open(const ZString& path, bool* created = nullptr);
  void writeInt(i32 value);
  void close();
  ~SpillFileWriter() { discard(); }

 private:
  void discard();
};

// The three temporary files that carry data between the stages of the
// low-memory computation, named after one per-run prefix. Whatever this run
// created is deleted when the run ends, also when it fails: a failure on a
// full disk must not leave the disk full. A file someone else put at one of
// the names is never touched.
struct DominatorSpillFiles {
  ZString parentPath;
  ZString node2ordinalPath;
  ZString brtPath;

  DominatorSpillFiles(const ZString& tempDir, const ZString& prefix);
  ~DominatorSpillFiles() { deleteCreated(); }
  DominatorSpillFiles(const DominatorSpillFiles&) = delete;
  DominatorSpillFiles& operator=(const DominatorSpillFiles&) = delete;

  // Creates one of the three files (one of the paths above) for writing.
  void create(SpillFileWriter& writer, const ZString& path);
  // Deletes the files this run created: parent, predecessors, numbers.
  void deleteCreated();

 private:
  bool parentCreated = false;
  bool node2ordinalCreated = false;
  bool brtCreated = false;
};

// The semi-NCA computation step for step, for graphs whose reference table
// and predecessor table do not fit in memory together: the input table goes
// after the numbering, the predecessor table is rebuilt from the input file
// and streamed back from a spill file. Same contract and result as the
// in-memory variant; inputPath is the file that refs was read from.
class DominatorComputerSnca_LowMem {
 public:
  DominatorComputerSnca_LowMem(const ZString& inputPath, i32 n, RefTable* refs, const i32* roots, i32 rootCount,
                               BigIntArray* idom, const ZString& tempDir);
  ~DominatorComputerSnca_LowMem();
  DominatorComputerSnca_LowMem(const DominatorComputerSnca_LowMem&) = delete;
  DominatorComputerSnca_LowMem& operator=(const DominatorComputerSnca_LowMem&) = delete;

  // The prefix of this run's spill file names.
  const ZString& spillPrefix() const { return prefix; }

  // Called, when set, with the complete spill files just before they are
  // deleted: an observation point for tests and diagnostics.
  static void (*beforeSpillFilesDeleted)(const DominatorSpillFiles& files);

 private:
  i32 dfsd(RefTable* refs, BigIntArray* idom, DominatorSpillFiles& files);
  void buildPredecessorFile(const ZString& inputPath, BigIntArray* idom, DominatorSpillFiles& files);
  void compress(u32* ancestor, u32* label, i32 i, i32 v);

  i32 N;
  ZSet<i32>* roots;
  ZString prefix;
  ZVector<i32, 1024>* stack;
};
