#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/Types.h"

// Bump allocation for the many small objects that a class file is read into
// (its constant-pool entries and their texts, its attributes, methods,
// frames and code): they live exactly as long as their ClassFile, which
// destroys them and frees the blocks at once.
class ClassFileArena {
public:
    ClassFileArena() = default;
    ~ClassFileArena();
    ClassFileArena(const ClassFileArena&) = delete;
    ClassFileArena& operator=(const ClassFileArena&) = delete;

    // Room for one object of n bytes (aligned for any object).
    void* allocate(size_t n) {
        n = (n + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
        // Texts may have left the next free byte unaligned.
        char* p = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next) + ALIGNMENT - 1) & ~(ALIGNMENT - 1));
        if (next == nullptr || p > end || static_cast<size_t>(end - p) < n) {
            newBlock(n);
            p = next;
        }
        next = p + n;
        return p;
    }

    // Room for n bytes without alignment (texts and byte arrays).
    char* allocateBytes(size_t n) {
        if (static_cast<size_t>(end - next) < n) {
            newBlock(n);
        }
        char* p = next;
        next += n;
        return p;
    }

    // The arena of the class file being read on this thread, or null.
    static ClassFileArena* current() { return currentArena; }

    // Makes an arena the thread's current one for a scope.
    class Scope {
    public:
        explicit Scope(ClassFileArena* arena) : previous(currentArena) { currentArena = arena; }
        ~Scope() { currentArena = previous; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        ClassFileArena* previous;
    };

    // The objects of a class file (attributes, methods, frames, ...): made
    // in the current arena while a class file is read, and then freed with
    // it, else on the heap; deleteObject tells the two apart, so an object
    // is deleted the same way wherever it was made.
    static void* newObject(size_t n);
    static void deleteObject(void* p);
    // n bytes (n may be 0) in the current arena, else on the heap; inArena
    // tells deleteBytes which.
    static u8* newBytes(size_t n, bool* inArena);
    static void deleteBytes(u8* p, bool inArena) {
        if (!inArena) {
            delete[] p;
        }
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

    static thread_local ClassFileArena* currentArena;

    Block* blocks = nullptr;
    char* next = nullptr;
    char* end = nullptr;
};
