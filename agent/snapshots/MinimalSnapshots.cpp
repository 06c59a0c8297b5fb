/*
 * Counts object generations in one atomic number that readers load without locking.
 */
#include "snapshots/MinimalSnapshots.h"

#include <atomic>

namespace {
std::atomic<i32> generation{0};
}

void advanceGeneration(JNIEnv*, const ZString&) { generation.fetch_add(1); }

i32 currentGeneration() { return generation.load(); }
