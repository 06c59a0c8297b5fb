#include "classfile/ClassFileArena.h"

#include <atomic>
#include <new>

namespace {
// One standard block kept between two class files, so that the next one
// does not go through the allocator's large-block path. Shared by all
// threads; whoever finds it empty leaves a block there.
std::atomic<void*> spareBlock{nullptr};
}

ClassFileArena::~ClassFileArena() {
    release();
}

void ClassFileArena::newBlock(size_t n) {
    size_t header = (sizeof(Block) + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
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
        if (blocks->size != BLOCK_SIZE ||
            !spareBlock.compare_exchange_strong(expected, blocks, std::memory_order_release)) {
            ::operator delete(blocks);
        }
        blocks = previous;
    }
    next = nullptr;
    end = nullptr;
}
