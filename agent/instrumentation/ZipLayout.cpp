/*
 * Checks that a zip file's end record, optional zip64 record, central directory and local header
 * positions agree with each other. checkZipLayout finds the end record in the file's tail, lets
 * readZip64End replace its values, bounds the directory's size and place, and then has
 * checkDirectory walk the headers. The bounds must come first, because the walk allocates and
 * computes positions from them. A broken rule throws a Refusal, which becomes Malformed with a
 * reason; a file without a readable end record is Unreadable and gets no reason.
 */
#include "instrumentation/ZipLayout.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace {

constexpr u32 kEndSignature = 0x06054b50;
constexpr u32 kZip64EndSignature = 0x06064b50;
constexpr u32 kZip64LocatorSignature = 0x07064b50;
constexpr u32 kCentralSignature = 0x02014b50;
constexpr u32 kLocalSignature = 0x04034b50;
constexpr i64 kEndSize = 22;
constexpr i64 kMaxComment = 65535;
constexpr i64 kZip64LocatorSize = 20;
constexpr i64 kZip64EndSize = 56;
constexpr i64 kCentralHeaderSize = 46;
constexpr i64 kLocalHeaderSize = 30;
// Far beyond the directory of any jar a probe comes from (a million items
// take some 80 MB).
constexpr i64 kMaxCentralDirectory = 256LL << 20;
constexpr u32 kNoValue32 = 0xFFFFFFFFu;
constexpr u32 kNoValue16 = 0xFFFFu;
constexpr u16 kZip64Extra = 0x0001;
constexpr u32 kEncrypted = 0x0001 | 0x0040;
constexpr u32 kStored = 0;
constexpr u32 kDeflated = 8;

// Assembles little-endian values byte by byte, so p needs no alignment: bytes 0x50, 0x4B give
// 0x4B50.
u32 le16(const u8* p) { return u32(p[0]) | u32(p[1]) << 8; }
u32 le32(const u8* p) { return le16(p) | le16(p + 2) << 16; }
u64 le64(const u8* p) { return u64(le32(p)) | u64(le32(p + 4)) << 32; }

class OpenFile {
public:
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then turns
    // away; O_CLOEXEC keeps the descriptor out of programs started by exec.
    explicit OpenFile(const ZString& path) : fd(open(path.text, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // n bytes at offset, all of them, else false.
    bool readAt(i64 offset, u8* out, i64 n) const {
        // pread may deliver fewer bytes than asked, so the loop continues behind them. End of file
        // returns 0 and counts as failure, though out may be partly filled by then.
        while (n > 0) {
            const ssize_t r = pread(fd, out, static_cast<size_t>(n), static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            out += r;
            offset += r;
            n -= r;
        }
        return true;
    }

    const int fd;
};

// The text of an item name for a reason (names hold any bytes).
ZString itemName(const u8* name, u32 length) {
    // Cut at 200 bytes, since a name can have 65535.
    ZString text("item ");
    text.append(ZString(reinterpret_cast<const char*>(name), static_cast<i32>(length < 200 ? length : 200)));
    return text;
}

// Thrown by the checks and caught in checkZipLayout; it does not leave this unit.
struct Refusal {
    ZString text;
};

ZString words(const char* a, i64 n, const char* b = "") {
    ZString text(a);
    text.append(static_cast<long long>(n));
    text.append(b);
    return text;
}

// The values of a zip64 extra field that stand in for the 32-bit ones.
// False when one of them is missing.
bool readZip64Extra(const u8* extra, u32 length, u64* size, u64* compressed, u64* offset) {
    u32 at = 0;
    while (at + 4 <= length) {
        const u32 id = le16(extra + at);
        const u32 n = le16(extra + at + 2);
        // A field that claims to run past the extra data ends the search, and the zip64 values
        // count as missing.
        if (at + 4 + n > length) break;
        if (id == kZip64Extra) {
            const u8* p = extra + at + 4;
            u32 left = n;
            // The field holds values just for those header fields that are saturated, in this
            // fixed order. If only the offset is 0xFFFFFFFF, the first 8 bytes are the offset, not
            // the size.
            for (u64* value : {size, compressed, offset}) {
                if (*value != kNoValue32) continue;
                if (left < 8) return false;
                *value = le64(p);
                p += 8;
                left -= 8;
            }
            return true;
        }
        at += 4 + n;
    }
    return false;
}

struct Directory {
    i64 entries = 0;
    i64 entriesHere = 0;
    i64 size = 0;
    i64 offset = 0;
    i64 end = 0;  // where the central directory must end
};

// The zip64 end record named by the locator before the end record, when
// there is one; the 32-bit values of the end record must agree with it.
void readZip64End(const OpenFile& file, i64 endAt, Directory& d, const u8* end) {
    if (endAt < kZip64LocatorSize) return;
    u8 locator[kZip64LocatorSize];
    if (!file.readAt(endAt - kZip64LocatorSize, locator, kZip64LocatorSize)) return;
    if (le32(locator) != kZip64LocatorSignature) return;
    const u64 at = le64(locator + 8);
    u8 record[kZip64EndSize];
    // The unsigned comparison with endAt comes before the cast, so the read position cannot be
    // negative.
    if (le32(locator + 4) != 0 || at > static_cast<u64>(endAt) || !file.readAt(static_cast<i64>(at), record, kZip64EndSize) ||
        le32(record) != kZip64EndSignature) {
        throw Refusal{ZString("the zip64 end record is missing")};
    }
    // The record's size field leaves out its own first 12 bytes. With the end record at 1000 the
    // locator is at 980, and a 56-byte record at 924 states 44: 924 + 12 + 44 = 980.
    if (static_cast<u64>(at) + 12 + le64(record + 4) != static_cast<u64>(endAt - kZip64LocatorSize) ||
        le32(record + 16) != 0 || le32(record + 20) != 0) {
        throw Refusal{ZString("the zip64 end record does not end at its locator")};
    }
    const u64 here = le64(record + 24);
    const u64 all = le64(record + 32);
    const u64 size = le64(record + 40);
    const u64 offset = le64(record + 48);
    // Each field of the end record must be either saturated or equal to its 64-bit counterpart.
    const bool agree = (le16(end + 8) == kNoValue16 || le16(end + 8) == here) &&
                       (le16(end + 10) == kNoValue16 || le16(end + 10) == all) &&
                       (le32(end + 12) == kNoValue32 || le32(end + 12) == size) &&
                       (le32(end + 16) == kNoValue32 || le32(end + 16) == offset);
    // Half the signed range as a limit keeps the casts positive and leaves room to add two such
    // values.
    if (!agree || here > INT64_MAX / 2 || all > INT64_MAX / 2 || size > INT64_MAX / 2 || offset > INT64_MAX / 2) {
        throw Refusal{ZString("the end record and the zip64 end record disagree")};
    }
    d.entriesHere = static_cast<i64>(here);
    d.entries = static_cast<i64>(all);
    d.size = static_cast<i64>(size);
    d.offset = static_cast<i64>(offset);
    // The directory now has to end at the zip64 record, which lies between it and the end record.
    d.end = static_cast<i64>(at);
}

// Every header of the central directory, against the end record.
void checkDirectory(const OpenFile& file, const Directory& d, i64 start) {
    // Bytes put in front of the archive shift all stored offsets by the same amount. A directory
    // found at 1500 but recorded at 1000 gives 500, so a local header recorded at 200 is read at
    // 700.
    const i64 prefix = start - d.offset;
    std::vector<u8> directory(static_cast<size_t>(d.size));
    if (d.size > 0 && !file.readAt(start, directory.data(), d.size)) {
        throw Refusal{ZString("the central directory cannot be read")};
    }
    i64 count = 0;
    for (i64 at = 0; at < d.size; count++) {
        const u8* h = directory.data() + at;
        // The remaining length is tested first, so that the fixed 46 bytes can be read from the
        // buffer.
        if (d.size - at < kCentralHeaderSize || le32(h) != kCentralSignature) {
            throw Refusal{words("no central directory header at offset ", start + at)};
        }
        const u32 flags = le16(h + 8);
        const u32 method = le16(h + 10);
        u64 compressed = le32(h + 20);
        u64 size = le32(h + 24);
        const u32 nameLength = le16(h + 28);
        const u32 extraLength = le16(h + 30);
        // At least 46, so the walk always moves forward.
        const i64 length = kCentralHeaderSize + nameLength + extraLength + le16(h + 32);
        // Must precede any use of the name or extra field, which lie in the part whose presence is
        // tested here.
        if (length > d.size - at) throw Refusal{words("a central directory header is cut off at offset ", start + at)};
        u64 offset = le32(h + 42);
        // Does not return: each call below ends the check at the first broken rule.
        auto refuse = [&](const ZString& what) { throw Refusal{itemName(h + kCentralHeaderSize, nameLength) + what}; };
        if ((compressed == kNoValue32 || size == kNoValue32 || offset == kNoValue32) &&
            !readZip64Extra(h + kCentralHeaderSize + nameLength, extraLength, &size, &compressed, &offset)) {
            refuse(ZString(" lacks its zip64 sizes"));
        }
        if ((flags & kEncrypted) != 0) refuse(ZString(" is encrypted"));
        if (method != kStored && method != kDeflated) refuse(words(" uses compression method ", method));
        // Stored data is not compressed, so both sizes describe the same bytes.
        if (method == kStored && compressed != size) refuse(ZString(" is stored with two sizes"));
        u8 local[4];
        // The raw offset is limited before it is cast and added to. All 30 bytes of the local
        // header must lie before the directory, but just its signature is read and compared.
        if (offset > static_cast<u64>(start) || static_cast<i64>(offset) + prefix + kLocalHeaderSize > start ||
            !file.readAt(static_cast<i64>(offset) + prefix, local, 4) || le32(local) != kLocalSignature) {
            refuse(ZString(" has no local header where the directory says"));
        }
        at += length;
    }
    // A count saturated at 65535 without a zip64 record: the JVM counts the
    // headers then.
    const bool saturated = d.entries == kNoValue16 && count > d.entries;
    // With a recorded 65535, 70000 headers pass and 65000 are refused.
    if (count != d.entries && !saturated) {
        ZString text = words("the end record counts ", d.entries, " items, the central directory holds ");
        text.append(static_cast<long long>(count));
        throw Refusal{text};
    }
}

}  // namespace

// reason may be null, and it is written only for Malformed.
ZipLayout checkZipLayout(const ZString& path, ZString* reason) {
    OpenFile file(path);
    struct stat st;
    if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kEndSize) {
        return ZipLayout::Unreadable;
    }
    const i64 fileSize = st.st_size;
    // The end record is followed by a comment of at most 65535 bytes, so the last 65557 bytes are
    // enough to find it.
    const i64 tailLength = fileSize < kEndSize + kMaxComment ? fileSize : kEndSize + kMaxComment;
    std::vector<u8> tail(static_cast<size_t>(tailLength));
    if (!file.readAt(fileSize - tailLength, tail.data(), tailLength)) return ZipLayout::Unreadable;
    // The last end record, as the item reader takes it.
    i64 found = -1;
    // Starts where a whole 22-byte record still fits and walks backwards; the hit nearest the end
    // wins, even if its bytes belong to a comment.
    for (i64 p = tailLength - kEndSize; p >= 0 && found < 0; p--) {
        if (le32(tail.data() + p) == kEndSignature) found = p;
    }
    if (found < 0) return ZipLayout::Unreadable;
    const u8* end = tail.data() + found;
    const i64 endAt = fileSize - tailLength + found;
    try {
        const i64 after = fileSize - endAt - kEndSize;
        // The comment must reach exactly to the end of the file, so appended bytes lead to a
        // refusal.
        if (static_cast<i64>(le16(end + 20)) != after) {
            ZString text = words("the end record's comment length ", le16(end + 20), " is not the ");
            text.append(static_cast<long long>(after));
            text.append(" bytes after it");
            throw Refusal{text};
        }
        if (le16(end + 4) != 0 || le16(end + 6) != 0) throw Refusal{ZString("the archive spans several disks")};
        Directory d;
        d.entriesHere = le16(end + 8);
        d.entries = le16(end + 10);
        d.size = le32(end + 12);
        d.offset = le32(end + 16);
        d.end = endAt;
        readZip64End(file, endAt, d, end);
        if (d.entriesHere != d.entries) {
            ZString text = words("the end record counts ", d.entriesHere, " items on this disk and ");
            text.append(static_cast<long long>(d.entries));
            text.append(" in all");
            throw Refusal{text};
        }
        // Keeps start from becoming negative and bounds the buffer that checkDirectory allocates.
        if (d.size > d.end || d.size > kMaxCentralDirectory) {
            throw Refusal{words("the central directory size ", d.size, " does not fit the file")};
        }
        const i64 start = d.end - d.size;
        // Ensures that the prefix computed from start and offset is not negative.
        if (d.offset > start) throw Refusal{words("the central directory offset ", d.offset, " lies past its place")};
        checkDirectory(file, d, start);
        return ZipLayout::Sound;
    } catch (const Refusal& r) {
        if (reason != nullptr) *reason = r.text;
        return ZipLayout::Malformed;
    } catch (const std::bad_alloc&) {
        // A failed allocation is reported as Malformed too, so the exception does not reach the
        // caller.
        if (reason != nullptr) *reason = ZString("out of memory while reading the central directory");
        return ZipLayout::Malformed;
    }
}
