/*
 * Describes and unpacks the items of a zip archive through minizip, behind a handle. The unzip
 * layer has one cursor and one open data stream per archive; ZipReader tracks both, and describing
 * an item or turning to another one closes the stream before the cursor moves. Unpacking one item
 * spreads over several calls that share the open stream. The public functions leave their outcome
 * in lastZipResult through finish. A handle comes from openZipArchive and ends with
 * closeZipArchive, which frees the reader too.
 */
#include "instrumentation/ZipReader.h"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/CommonUtils.h"

u32 lastZipResult = ZR_OK;

// The open archive behind a handle.
class ZipReader {
public:
    unzFile archive = nullptr;
    i32 itemCount = 0;
    i32 position = 0;      // the item the unzip layer stands on
    i32 currentItem = -1;  // the item whose data stream is open
    // Noted when the item is opened, so that a later read or checksum failure can be told as
    // ZR_PASSWORD or ZR_CANNOT_INFLATE.
    bool currentEncrypted = false;
    ZipEntryInfo cachedEntry{};
    i32 cachedIndex = -1;
    char* password = nullptr;

    ~ZipReader() {
        closeItem();
        if (archive != nullptr) unzClose(archive);
        std::free(password);
    }

    // Does nothing when no stream is open. The result of the close is dropped, as an item
    // abandoned halfway has no checksum to judge.
    void closeItem() {
        if (currentItem != -1) {
            unzCloseCurrentFile(archive);
            currentItem = -1;
        }
    }

    // Moves the unzip layer onto item index (from the first item when the
    // index lies behind the position).
    bool moveTo(i32 index) {
        // The steps below go forward: from position 5, index 3 means a return to item 0 and three
        // steps, while index 7 takes two.
        if (index < position) {
            if (unzGoToFirstFile(archive) != UNZ_OK) return false;
            position = 0;
        }
        while (position < index) {
            if (unzGoToNextFile(archive) != UNZ_OK) {
                // The layer's place is unknown now: start over next time.
                unzGoToFirstFile(archive);
                position = 0;
                return false;
            }
            position++;
        }
        return true;
    }
};

namespace {

u32 finish(u32 result) {
    lastZipResult = result;
    return result;
}

// Opens the file without blocking (a FIFO planted in place of an archive
// cannot hang the caller) and only when it is a regular file.
voidpf ZCALLBACK openRegularFile(voidpf, const void* fileName, int) {
    const int fd = open(static_cast<const char*>(fileName), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // The check is made on the open descriptor, so the file tested is the file read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE* stream = fdopen(fd, "rb");
    if (stream == nullptr) close(fd);
    return stream;
}

constexpr u64 kFileTimeUnitsPerSecond = 10000000ULL;
// The 369 years hold 89 leap days: 134774 days of 86400 seconds.
constexpr i64 kSecondsFrom1601To1970 = 11644473600LL;

u64 fileTimeOfUnixSeconds(i64 seconds) {
    return static_cast<u64>(seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond;
}

// The DOS date and time of an item, read as local time.
u64 fileTimeOfDosDate(u32 dosDate) {
    // The high half is the date, the low half the time with seconds in steps of two. Time 0x8C4F
    // splits into hour 17, minute 34 and 15 steps, so 17:34:30. mktime normalizes a month or day
    // of 0 instead of refusing it.
    const u32 date = dosDate >> 16;
    const u32 time = dosDate & 0xFFFF;
    struct tm t {};
    t.tm_year = static_cast<int>((date >> 9 & 127) + 1980 - 1900);
    t.tm_mon = static_cast<int>((date >> 5 & 15)) - 1;
    t.tm_mday = static_cast<int>(date & 31);
    t.tm_hour = static_cast<int>(time >> 11 & 31);
    t.tm_min = static_cast<int>(time >> 5 & 63);
    t.tm_sec = static_cast<int>((time & 31) * 2);
    // Lets mktime work out whether daylight saving time was in force.
    t.tm_isdst = -1;
    const time_t seconds = mktime(&t);
    return seconds == static_cast<time_t>(-1) ? 0 : fileTimeOfUnixSeconds(seconds);
}

// Works byte by byte, so alignment and host byte order do not matter: 80 51 01 00 gives 0x15180,
// which is 86400.
u32 readLittle32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The times of an extended-timestamp extra field ("UT"), where present.
void applyExtendedTimestamps(const u8* extra, i32 length, ZipEntryInfo& entry) {
    i32 at = 0;
    // A block is a two-byte id, a two-byte body size and the body. One that claims more than is
    // left ends the walk, and the times set so far stay.
    while (at + 4 <= length) {
        const u32 id = u32(extra[at]) | u32(extra[at + 1]) << 8;
        const i32 size = static_cast<i32>(u32(extra[at + 2]) | u32(extra[at + 3]) << 8);
        const i32 body = at + 4;
        if (body + size > length) return;
        if (id == 0x5455 && size >= 1) {
            const u8 flags = extra[body];
            i32 p = body + 1;
            u64* targets[] = {&entry.modificationTime, &entry.accessTime, &entry.creationTime};
            for (i32 bit = 0; bit < 3; bit++) {
                // A time whose flag is clear takes no bytes, so p stays put: flags 5 puts the
                // modification time at body + 1 and the creation time at body + 5.
                if ((flags & (1 << bit)) == 0) continue;
                if (p + 4 > body + size) break;
                *targets[bit] = fileTimeOfUnixSeconds(static_cast<i32>(readLittle32(extra + p)));
                p += 4;
            }
        }
        at = body + size;
    }
}

u32 attributesOf(const unz_file_info64& info) {
    // The high byte tells the host system that made the item. For the hosts listed the low
    // attribute bits are used as they are; for others the upper half is taken as a Unix mode, so
    // 040755 gives 0x10 and 0100444 gives 0x01.
    const u32 host = static_cast<u32>(info.version >> 8);
    if (host == 0 || host == 7 || host == 11 || host == 14) {
        return static_cast<u32>(info.external_fa & 0x11);
    }
    const u32 mode = static_cast<u32>(info.external_fa >> 16);
    u32 attributes = 0;
    if (S_ISDIR(mode)) attributes |= 0x10;
    if ((mode & S_IWUSR) == 0) attributes |= 0x01;
    return attributes;
}

// Saturates, so a 3 GB item reports 0x7FFFFFFF and not a negative size.
i32 clampedSize(ZPOS64_T size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<i32>(size); }

// The description of the item the reader stands on.
u32 describeCurrent(ZipReader& reader, i32 index, ZipEntryInfo& entry) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(reader.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
        return ZR_CORRUPT_HEADER;
    }
    const uLong nameLength = info.size_filename;
    std::unique_ptr<char[]> name(new char[nameLength + 1]);
    if (unzGetCurrentFileInfo64(reader.archive, &info, name.get(), nameLength + 1, nullptr, 0, nullptr, 0) !=
        UNZ_OK) {
        return ZR_CORRUPT_HEADER;
    }
    // The local header must agree with the central directory; its extra
    // field carries the timestamps.
    int method = 0;
    // The raw open (last argument 1) reads the local header without inflating or decrypting, so an
    // encrypted item needs no password here.
    if (unzOpenCurrentFile2(reader.archive, &method, nullptr, 1) != UNZ_OK) return ZR_CORRUPT_HEADER;
    const int extraLength = unzGetLocalExtrafield(reader.archive, nullptr, 0);
    std::unique_ptr<u8[]> extra(new u8[extraLength > 0 ? extraLength : 1]);
    const int read = extraLength > 0 ? unzGetLocalExtrafield(reader.archive, extra.get(), extraLength) : 0;
    unzCloseCurrentFile(reader.archive);
    if (extraLength < 0 || read != extraLength) return ZR_EXTRA_FIELD;

    entry.index = index;
    entry.name = ZWString(ZString(name.get(), static_cast<i32>(nameLength)));
    entry.attributes = attributesOf(info);
    const u64 dosTime = fileTimeOfDosDate(static_cast<u32>(info.dosDate));
    // The DOS time serves for all three first; the extra field then overwrites the ones it
    // carries, so it has to be applied afterwards.
    entry.accessTime = dosTime;
    entry.creationTime = dosTime;
    entry.modificationTime = dosTime;
    applyExtendedTimestamps(extra.get(), read, entry);
    entry.compressedSize = clampedSize(info.compressed_size);
    entry.uncompressedSize = clampedSize(info.uncompressed_size);
    return ZR_OK;
}

// Null handle or not a reading handle: the code; else 0.
u32 checkHandle(const ZipHandle* handle) {
    if (handle == nullptr || handle->reader == nullptr) return ZR_BAD_ARGUMENT;
    if (handle->kind != 1) return ZR_NOT_FOR_READING;
    return ZR_OK;
}

}  // namespace

ZipHandle* openZipArchive(const char16_t* fileName, const char* password) {
    if (fileName == nullptr) {
        finish(ZR_NOT_AN_ARCHIVE);
        return nullptr;
    }
    auto* reader = new ZipReader();
    if (password != nullptr) reader->password = duplicateString(password);
    const ZString path = toUtf8(ZWString(fileName));
    zlib_filefunc64_def functions;
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = &openRegularFile;
    reader->archive = unzOpen2_64(path.text, &functions);
    unz_global_info64 global;
    // The limit on the count keeps item indexes within i32. Deleting the reader also closes an
    // archive that did open.
    if (reader->archive == nullptr || unzGetGlobalInfo64(reader->archive, &global) != UNZ_OK ||
        global.number_entry > 0x7FFFFFFF) {
        delete reader;
        finish(ZR_NOT_AN_ARCHIVE);
        return nullptr;
    }
    reader->itemCount = static_cast<i32>(global.number_entry);
    finish(ZR_OK);
    return new ZipHandle{1, reader};
}

u32 getZipItem(ZipHandle* handle, i32 index, ZipEntryInfo* out) {
    // Cleared before the checks, so a failed call leaves no name or size of an earlier item
    // behind.
    if (out != nullptr) {
        out->index = 0;
        out->name = ZWString();
        out->uncompressedSize = 0;
    }
    const u32 check = checkHandle(handle);
    if (check != ZR_OK) return finish(check);
    ZipReader& reader = *handle->reader;
    if (out == nullptr || index < -1 || index >= reader.itemCount) return finish(ZR_BAD_ARGUMENT);
    // This ends an unpack in progress, even for a cached item: the next unzipZipItem starts that
    // item from its first byte.
    reader.closeItem();
    if (index == -1) {
        *out = ZipEntryInfo{};
        out->index = reader.itemCount;
        return finish(ZR_OK);
    }
    if (index == reader.cachedIndex) {
        *out = reader.cachedEntry;
        return finish(ZR_OK);
    }
    if (!reader.moveTo(index)) return finish(ZR_CORRUPT_HEADER);
    ZipEntryInfo entry{};
    const u32 result = describeCurrent(reader, index, entry);
    if (result != ZR_OK) return finish(result);
    reader.cachedEntry = entry;
    reader.cachedIndex = index;
    *out = entry;
    return finish(ZR_OK);
}

u32 unzipZipItem(ZipHandle* handle, i32 index, void* buffer, u32 size) {
    const u32 check = checkHandle(handle);
    if (check != ZR_OK) return finish(check);
    ZipReader& reader = *handle->reader;
    // Going on with the open item skips this block. An item of 10 bytes read with a 4-byte buffer
    // gives ZR_MORE, ZR_MORE and then ZR_OK with the last 2 bytes; the caller has to work out that
    // count from the item's size.
    if (index != reader.currentItem) {
        reader.closeItem();
        if (index < 0 || index >= reader.itemCount) return finish(ZR_BAD_ARGUMENT);
        if (!reader.moveTo(index)) return finish(ZR_CORRUPT_HEADER);
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(reader.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            return finish(ZR_CORRUPT_HEADER);
        }
        const bool encrypted = (info.flag & 1) != 0;
        if (encrypted && reader.password == nullptr) return finish(ZR_PASSWORD);
        // A plain item gets no password even if the archive has one, since its data would
        // otherwise be run through decryption.
        if (unzOpenCurrentFilePassword(reader.archive, encrypted ? reader.password : nullptr) != UNZ_OK) {
            return finish(encrypted ? ZR_PASSWORD : ZR_CANNOT_INFLATE);
        }
        reader.currentItem = index;
        reader.currentEncrypted = encrypted;
    }
    const u32 chunk = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : size;
    const int read = buffer == nullptr && chunk > 0 ? -1 : unzReadCurrentFile(reader.archive, buffer, chunk);
    // Asking at once whether the end is reached lets the call that delivers the last bytes answer
    // ZR_OK, with no extra empty call.
    const bool atEnd = read >= 0 && unzeof(reader.archive) == 1;
    if (read > 0 && !atEnd) return finish(ZR_MORE);
    const bool encrypted = reader.currentEncrypted;
    if (read < 0) {
        reader.closeItem();
        return finish(encrypted ? ZR_PASSWORD : ZR_CANNOT_INFLATE);
    }
    if (!atEnd) {
        // Nothing read and not at the end: a zero-sized buffer.
        reader.closeItem();
        return finish(ZR_CANNOT_INFLATE);
    }
    // The end of the data: the checksum tells a good item (an empty one
    // too) from a damaged or wrongly decrypted one.
    const int closed = unzCloseCurrentFile(reader.archive);
    // The stream is closed whatever the result was, so another call with this index unpacks from
    // the start.
    reader.currentItem = -1;
    if (closed != UNZ_OK) return finish(encrypted ? ZR_PASSWORD : ZR_CANNOT_INFLATE);
    return finish(ZR_OK);
}

u32 closeZipArchive(ZipHandle* handle) {
    const u32 check = checkHandle(handle);
    if (check != ZR_OK) return finish(check);
    delete handle->reader;
    handle->reader = nullptr;
    handle->kind = 0;
    delete handle;
    return finish(ZR_OK);
}
