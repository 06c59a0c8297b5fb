#pragma once

// Archives written byte by byte for the tests, with every field of their
// headers and end record open to lies: item methods, flags and sizes, the
// counts, sizes, offset and comment length of the end record, bytes before
// and after the archive, and deflated data that unpacks to far more than
// its size (an archive bomb).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zortest {

struct CraftedItem {
    std::string name;
    std::string data;  // the stored bytes (raw deflate data for method 8)
    uint32_t method = 0;
    uint32_t flags = 0;
    uint32_t crc = 0;       // of the unpacked bytes
    uint64_t size = 0;      // the unpacked size written into both headers
};

// A stored item of these bytes.
inline CraftedItem storedItem(const std::string& name, const std::string& data) {
    CraftedItem item{name, data};
    item.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    item.size = data.size();
    return item;
}

// Raw deflate data of the bytes.
inline std::string deflated(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline CraftedItem deflatedItem(const std::string& name, const std::string& data) {
    CraftedItem item = storedItem(name, data);
    item.data = deflated(data);
    item.method = 8;
    return item;
}

// A deflated item whose data unpacks to `mebibytes` MiB of zeros, built
// from one block repeated, so that making it costs little; its headers
// declare the full size (or `declared` when given).
inline CraftedItem bombItem(const std::string& name, uint32_t mebibytes, int64_t declared = -1) {
    const std::string zeros(1 << 20, '\0');
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string block(deflateBound(&z, static_cast<uLong>(zeros.size())) + 64, '\0');
    // After a full flush the next block is independent of the ones before:
    // the second block's bytes stand for every block.
    std::string blocks[2];
    for (std::string& b : blocks) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
        z.avail_in = static_cast<uInt>(zeros.size());
        z.next_out = reinterpret_cast<Bytef*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        deflate(&z, Z_FULL_FLUSH);
        b.assign(block.data(), block.size() - z.avail_out);
    }
    z.next_out = reinterpret_cast<Bytef*>(block.data());
    z.avail_out = static_cast<uInt>(block.size());
    deflate(&z, Z_FINISH);
    const std::string last(block.data(), block.size() - z.avail_out);
    deflateEnd(&z);
    CraftedItem item{name, blocks[0]};
    for (uint32_t i = 1; i < mebibytes; i++) item.data += blocks[1];
    item.data += last;
    item.method = 8;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(zeros.size()));
    const uLong one = crc;
    for (uint32_t i = 1; i < mebibytes; i++) crc = crc32_combine(crc, one, static_cast<z_off_t>(zeros.size()));
    item.crc = static_cast<uint32_t>(crc);
    item.size = declared >= 0 ? static_cast<uint64_t>(declared) : uint64_t(mebibytes) << 20;
    return item;
}

// The lies of an end record, and what stands around the archive.
struct CraftedEnd {
    int hereDelta = 0;           // added to the count of items on this disk
    int totalDelta = 0;          // added to the count of all items
    int directorySizeDelta = 0;  // added to the size of the central directory
    int directoryOffsetDelta = 0;
    int commentLengthDelta = 0;  // added to the comment's length
    uint16_t disk = 0;
    // A zip64 end record and its locator carry the counts, size and offset
    // (the end record holds their saturated values).
    bool zip64 = false;
    int zip64TotalDelta = 0;
    std::string comment;
    std::string before;  // bytes before the first item
    std::string after;   // bytes after the end record
};

// An end record with the lies that edit puts into it.
template <class Edit>
CraftedEnd endWith(Edit edit) {
    CraftedEnd e;
    edit(e);
    return e;
}

class ArchiveBytes {
public:
    void u2(uint32_t v) {
        bytes.push_back(static_cast<char>(v));
        bytes.push_back(static_cast<char>(v >> 8));
    }
    void u4(uint32_t v) {
        u2(v & 0xFFFF);
        u2(v >> 16);
    }
    void u8(uint64_t v) {
        u4(static_cast<uint32_t>(v));
        u4(static_cast<uint32_t>(v >> 32));
    }
    std::string bytes;
};

inline std::string craftArchive(const std::vector<CraftedItem>& items, const CraftedEnd& end = {}) {
    ArchiveBytes out;
    out.bytes = end.before;
    std::vector<uint32_t> offsets;
    for (const CraftedItem& item : items) {
        offsets.push_back(static_cast<uint32_t>(out.bytes.size() - end.before.size()));
        out.u4(0x04034b50);
        out.u2(20);
        out.u2(item.flags);
        out.u2(item.method);
        out.u4(0);  // DOS time and date
        out.u4(item.crc);
        out.u4(static_cast<uint32_t>(item.data.size()));
        out.u4(static_cast<uint32_t>(item.size));
        out.u2(static_cast<uint32_t>(item.name.size()));
        out.u2(0);
        out.bytes += item.name;
        out.bytes += item.data;
    }
    const size_t directory = out.bytes.size();
    for (size_t i = 0; i < items.size(); i++) {
        const CraftedItem& item = items[i];
        out.u4(0x02014b50);
        out.u2((3 << 8) | 20);
        out.u2(20);
        out.u2(item.flags);
        out.u2(item.method);
        out.u4(0);
        out.u4(item.crc);
        out.u4(static_cast<uint32_t>(item.data.size()));
        out.u4(static_cast<uint32_t>(item.size));
        out.u2(static_cast<uint32_t>(item.name.size()));
        out.u2(0);
        out.u2(0);
        out.u2(0);
        out.u2(0);
        out.u4(0100644u << 16);
        out.u4(offsets[i]);
        out.bytes += item.name;
    }
    const size_t directorySize = out.bytes.size() - directory;
    const int64_t here = static_cast<int64_t>(items.size()) + end.hereDelta;
    const int64_t total = static_cast<int64_t>(items.size()) + end.totalDelta;
    const int64_t size = static_cast<int64_t>(directorySize) + end.directorySizeDelta;
    const int64_t offset = static_cast<int64_t>(directory - end.before.size()) + end.directoryOffsetDelta;
    if (end.zip64) {
        const size_t record = out.bytes.size();
        out.u4(0x06064b50);
        out.u8(44);
        out.u2(45);
        out.u2(45);
        out.u4(0);
        out.u4(0);
        out.u8(static_cast<uint64_t>(here));
        out.u8(static_cast<uint64_t>(total + end.zip64TotalDelta));
        out.u8(static_cast<uint64_t>(size));
        out.u8(static_cast<uint64_t>(offset));
        out.u4(0x07064b50);
        out.u4(0);
        out.u8(record - end.before.size());
        out.u4(1);
    }
    out.u4(0x06054b50);
    out.u2(end.disk);
    out.u2(end.disk);
    out.u2(end.zip64 ? 0xFFFF : static_cast<uint32_t>(here));
    out.u2(end.zip64 ? 0xFFFF : static_cast<uint32_t>(total));
    out.u4(end.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(size));
    out.u4(end.zip64 ? 0xFFFFFFFFu : static_cast<uint32_t>(offset));
    out.u2(static_cast<uint32_t>(static_cast<int>(end.comment.size()) + end.commentLengthDelta));
    out.bytes += end.comment;
    out.bytes += end.after;
    return out.bytes;
}

}  // namespace zortest
