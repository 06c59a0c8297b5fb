#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// Result codes of the dominator computation from files (the dc native).
enum DominatorReturnCode : i32 {
  DOMINATORS_OK = 0,
  DOMINATORS_INPUT_NOT_OPENED = 2,
  DOMINATORS_OUTPUT_NOT_CREATED = 3,
  DOMINATORS_BAD_REF_COUNT = 4,
  DOMINATORS_BAD_TARGET = 5,
  DOMINATORS_BAD_ROOT = 6,
  DOMINATORS_UNSUPPORTED_ALGORITHM = 7,
  DOMINATORS_WRITE_ERROR = 8,
  DOMINATORS_OUT_OF_MEMORY = 100,
  DOMINATORS_EXCEPTION = 101,
};

// Reads a dominator input file, computes the immediate dominators with the
// named algorithm ("snca" in memory, "low_mem" with spill files in tempDir)
// and writes the idom file. Returns the codes 0 to 8; exceptions pass.
i32 computeDominatorsFromFile(const ZString& inputPath, const ZString& outputPath, const ZString& algorithm,
                              const ZString& tempDir);

// The whole dc call: logs, runs the computation and turns every exception
// into its code (100 out of memory, 101 anything else). Never throws.
i32 runDominatorComputation(const ZString& inputPath, const ZString& outputPath, const ZString& algorithm,
                            const ZString& tempDir);
