#pragma once

#include <cstddef>

#include "foundation/Types.h"

// Bump allocation for the many small objects that a class file is read into
// (its constant-pool entries): they live exactly as long as their ClassFile,
// which destroys them in place and frees the blocks at once.
class ClassFileArena {
public:
    ClassFileArena() = default;
    ~ClassFileArena();
    ClassFileArena(const ClassFileArena&) = delete;
    ClassFileArena& operator=(const ClassFileArena&) = delete;

    // Room for one object of n bytes (aligned for any object).
    void* allocate(size_t n) {
        n = (n + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
        if (static_cast<size_t>(end - next) < n) {
            newBlock(n);
        }
        void* p = next;
        next += n;
        return p;
    }

    // True when p lies in one of the arena's blocks.
    bool contains(const void* p) const;
    // Frees every block.
    void release();

private:
    static constexpr size_t ALIGNMENT = alignof(std::max_align_t);
    static constexpr size_t BLOCK_SIZE = 32768;

    struct Block {
        Block* previous;
        char* start;
        char* end;
        size_t size;
    };

    void newBlock(size_t n);

    Block* blocks = nullptr;
    char* next = nullptr;
    char* end = nullptr;
};
