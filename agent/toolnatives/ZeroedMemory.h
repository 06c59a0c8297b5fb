#pragma once

#include <cstddef>

// Zero-filled blocks for the large arrays of the heap tools. Big blocks are
// mapped from the system directly: their pages cost nothing until written
// and go back to the system as soon as the block is freed, so the memory
// figures of a computation follow its stages. Failure raises the
// allocation-failure exception.
void* allocateZeroed(size_t bytes);
void freeZeroed(void* block, size_t bytes);
