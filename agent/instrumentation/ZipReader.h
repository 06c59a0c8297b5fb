#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"

// The reader of the Java archives on the probe class path: open an archive,
// describe its items, unpack one item piece by piece into a caller's
// buffer, close. Every outcome is a result code; nothing is fatal or logged.
// A handle is used by one thread at a time.

enum ZipResult : u32 {
    ZR_OK = 0,                      // success; an unpack reached the item's end
    ZR_NOT_AN_ARCHIVE = 0x200,      // the file cannot be opened or is not an archive
    ZR_MORE = 0x600,                // unpack: the buffer is full and more data follows
    ZR_CORRUPT_HEADER = 0x700,      // the item's local header is corrupt
    ZR_EXTRA_FIELD = 0x800,         // the item's extra field cannot be read
    ZR_PASSWORD = 0x1000,           // the item needs a password that was not given or is wrong
    ZR_BAD_ARGUMENT = 0x10000,      // null handle, index out of range
    ZR_NOT_FOR_READING = 0x80000,   // the handle is not an archive opened for reading
    ZR_CANNOT_INFLATE = 0x5000000,  // the item's data cannot be inflated or read
};

// One item's description. Times are FILETIME values (100 ns units since
// 1601-01-01 UTC). The name is the whole item name in UTF-16, however long.
struct ZipEntryInfo {
    i32 index;  // the item's index; for index -1 the number of items
    ZWString name;
    u32 attributes;  // 0x10 directory, 0x01 read-only
    u64 accessTime;
    u64 creationTime;
    u64 modificationTime;
    i32 compressedSize;
    i32 uncompressedSize;
};

class ZipReader;

struct ZipHandle {
    i32 kind;  // 1: an archive opened for reading
    ZipReader* reader;
};

// The result of the last operation of any handle (also of a failed open).
extern u32 lastZipResult;

// Null on failure (lastZipResult says why). The password may be null.
ZipHandle* openZipArchive(const char16_t* fileName, const char* password);
// Index -1 answers the number of items in out.index.
u32 getZipItem(ZipHandle* handle, i32 index, ZipEntryInfo* out);
// Unpacks the next at most size bytes of the item; calling again with the
// same index goes on where the last call stopped (ZR_MORE: call again).
// An empty item gives ZR_OK at once.
u32 unzipZipItem(ZipHandle* handle, i32 index, void* buffer, u32 size);
// Frees the handle, which must not be used afterwards.
u32 closeZipArchive(ZipHandle* handle);
