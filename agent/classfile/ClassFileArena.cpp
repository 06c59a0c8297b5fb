#include "classfile/ClassFileArena.h"

#include <new>

ClassFileArena::~ClassFileArena() {
    release();
}

void ClassFileArena::newBlock(size_t n) {
    size_t header = (sizeof(Block) + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    size_t size = n > BLOCK_SIZE - header ? n + header : BLOCK_SIZE;
    char* memory = static_cast<char*>(::operator new(size));
    Block* block = reinterpret_cast<Block*>(memory);
    block->previous = blocks;
    block->start = memory + header;
    block->end = memory + size;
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
        ::operator delete(blocks);
        blocks = previous;
    }
    next = nullptr;
    end = nullptr;
}
