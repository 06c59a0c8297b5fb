/*
 * Hands out memory from a chain of blocks and gives it back in one sweep. newObject and newBytes
 * draw on the thread's current arena when there is one, else on the heap. The word in front of an
 * object tells deleteObject whether to free it, while newBytes reports the origin to its caller.
 * Standard-sized blocks pass through spareBlock, the one piece of state that arenas on different
 * threads share.
 */
#include "classfile/ClassFileArena.h"

#include <atomic>
#include <new>

namespace {
// One standard block kept between two class files, so that the next one
// does not go through the allocator's large-block path. Shared by all
// threads; whoever finds it empty leaves a block there.
std::atomic<void*> spareBlock{nullptr};
}

thread_local ClassFileArena* ClassFileArena::currentArena = nullptr;

namespace {
// Every object starts after one aligned word that says where it was made.
constexpr size_t OBJECT_HEADER = alignof(std::max_align_t);
constexpr size_t ON_HEAP = 0;
constexpr size_t IN_ARENA = 1;
}

void* ClassFileArena::newObject(size_t n) {
    char* p;
    if (currentArena != nullptr) {
        p = static_cast<char*>(currentArena->allocate(n + OBJECT_HEADER));
        *reinterpret_cast<size_t*>(p) = IN_ARENA;
    } else {
        p = static_cast<char*>(::operator new(n + OBJECT_HEADER));
        *reinterpret_cast<size_t*>(p) = ON_HEAP;
    }
    return p + OBJECT_HEADER;
}

void ClassFileArena::deleteObject(void* p) {
    if (p == nullptr) {
        return;
    }
    char* start = static_cast<char*>(p) - OBJECT_HEADER;
    if (*reinterpret_cast<size_t*>(start) == ON_HEAP) {
        ::operator delete(start);
    }
}

// A request for 0 bytes is raised to 1, so the caller gets a real address even from an arena that
// has no block yet.
u8* ClassFileArena::newBytes(size_t n, bool* inArena) {
    *inArena = currentArena != nullptr;
    if (*inArena) {
        return reinterpret_cast<u8*>(currentArena->allocateBytes(n > 0 ? n : 1));
    }
    return new u8[n > 0 ? n : 1];
}

ClassFileArena::~ClassFileArena() {
    release();
}

void ClassFileArena::newBlock(size_t n) {
    size_t header = (sizeof(Block) + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    // With a 32-byte header, a request of up to 32736 bytes gets a standard block of 32768; one of
    // 40000 gets its own block of 40032.
    size_t size = n > BLOCK_SIZE - header ? n + header : BLOCK_SIZE;
    char* memory = nullptr;
    if (size == BLOCK_SIZE) {
        memory = static_cast<char*>(spareBlock.exchange(nullptr, std::memory_order_acquire));
    }
    if (memory == nullptr) {
        memory = static_cast<char*>(::operator new(size));
    }
    Block* block = reinterpret_cast<Block*>(memory);
    block->previous = blocks;
    block->start = memory + header;
    block->end = memory + size;
    block->size = size;
    blocks = block;
    next = block->start;
    end = block->end;
}

bool ClassFileArena::contains(const void* p) const {
    const char* c = static_cast<const char*>(p);
    for (const Block* b = blocks; b != nullptr; b = b->previous) {
        if (c >= b->start && c < b->end) {
            return true;
        }
    }
    return false;
}

void ClassFileArena::release() {
    while (blocks != nullptr) {
        Block* previous = blocks->previous;
        void* expected = nullptr;
        // The exchange succeeds only while the spare slot is empty; a standard block that finds it
        // taken is freed, as is one of another size.
        if (blocks->size != BLOCK_SIZE ||
            !spareBlock.compare_exchange_strong(expected, blocks, std::memory_order_release)) {
            ::operator delete(blocks);
        }
        blocks = previous;
    }
    next = nullptr;
    end = nullptr;
}
