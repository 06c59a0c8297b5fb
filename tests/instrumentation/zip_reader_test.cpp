// The archive reader over archives written here with the zip layer, and over
// the JDK's lib/ct.sym compared with what `unzip -v` lists.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <time.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "instrumentation/ZipReader.h"

namespace {

// Returns an empty string on failure; the fixture's SetUp checks for that before a test runs.
std::string tempDir() {
    std::string pattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/zipXXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

// Turns UTF-8 into the UTF-16 that openZipArchive takes for its path. The length is passed along
// instead of searching for a terminator.
std::u16string wide(const std::string& s) {
    const ZWString w{ZString(s.c_str())};
    return std::u16string(w.text, static_cast<size_t>(w.length));
}

std::string narrow(const ZWString& w) {
    const ZString s = toUtf8(w);
    return std::string(s.text, static_cast<size_t>(s.length));
}

// Bytes that do not compress.
std::string noiseOf(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // Unsigned arithmetic wraps, so a seed of any size is fine, and the same seed gives the same
    // bytes in each run.
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Repetitive text of eight letters that deflate can shrink. The seed shifts the letters, so
// neighbouring items differ: position 0 is 'a' for seed 0 and 'b' for seed 1. Only the seed modulo
// 8 matters.
std::string bytesOf(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>("abcdefgh"[(i * 7 + seed + i / 13) % 8]);
    return s;
}

// What writeArchive needs for one item. The defaults describe a deflated regular file from a Unix
// host with mode 0644; the fields outside the constructor are set afterwards by the tests that
// need them.
struct Item {
    Item(std::string name, std::string data, int method = Z_DEFLATED, unsigned long versionMadeBy = (3u << 8) | 20,
         unsigned long externalAttributes = 0100644u << 16)
        : name(std::move(name)), data(std::move(data)), method(method), versionMadeBy(versionMadeBy),
          externalAttributes(externalAttributes) {}
    std::string name;
    std::string data;
    int method;
    unsigned long versionMadeBy;  // host 3: Unix, 0: MS-DOS
    // A Unix mode stands in the upper 16 bits, MS-DOS attributes in the low byte.
    unsigned long externalAttributes;
    // Zero makes the zip layer take the date from the broken-down time in zip_fileinfo, which
    // stays zeroed here.
    unsigned long dosDate = 0;
    // Raw extra field for the local header, with its tag and length included.
    std::string localExtra;
    // Null writes the item unencrypted.
    const char* password = nullptr;
};

// Returns void because the ASSERT macros need it. A failed assertion leaves only this function,
// and the calling test goes on.
void writeArchive(const std::string& path, const std::vector<Item>& items) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    for (const Item& item : items) {
        zip_fileinfo info{};
        info.dosDate = item.dosDate;
        info.external_fa = item.externalAttributes;
        // The checksum is computed in advance because the zip layer wants it when an item with a
        // password is opened, before it has seen the data.
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(item.data.data()), static_cast<uInt>(item.data.size()));
        ASSERT_EQ(zipOpenNewFileInZip4_64(zf, item.name.c_str(), &info, item.localExtra.data(),
                                          static_cast<uInt>(item.localExtra.size()), nullptr, 0, nullptr, item.method,
                                          item.method == 0 ? 0 : Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                          Z_DEFAULT_STRATEGY, item.password, crc, item.versionMadeBy, 0, 0),
                  ZIP_OK);
        // An empty item is opened and closed without a write, and still gets its headers.
        if (!item.data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zf, item.data.data(), static_cast<unsigned>(item.data.size())), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// Unpacks a whole item through a buffer of the given size; the piece of the
// last call is known from the item's size, as the reader's callers do it.
u32 unpack(ZipHandle* h, i32 index, size_t bufferSize, std::string* out, std::vector<u32>* results = nullptr) {
    // The description comes first because its size is needed to tell how much of the last buffer
    // is valid.
    ZipEntryInfo info{};
    u32 r = getZipItem(h, index, &info);
    if (r != ZR_OK) return r;
    // At least one byte, so that the pointer is valid even when a size of 0 is passed on.
    std::vector<char> buffer(bufferSize > 0 ? bufferSize : 1);
    out->clear();
    for (;;) {
        r = unzipZipItem(h, index, buffer.data(), static_cast<u32>(bufferSize));
        if (results != nullptr) results->push_back(r);
        if (r == ZR_MORE) {
            // ZR_MORE means the buffer is full and the item goes on.
            out->append(buffer.data(), bufferSize);
        } else if (r == ZR_OK) {
            // The last piece is what remains of the size: for 2500 bytes through 1024 it is 2500 -
            // 2048 = 452. If the size is an exact multiple, the last piece fills the buffer as
            // well.
            out->append(buffer.data(), static_cast<size_t>(info.uncompressedSize) - out->size());
            return r;
        } else {
            // On a failure the pieces read so far stay in out.
            return r;
        }
    }
}

// Gives each test an empty directory and a fixed time zone.
class ZipReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // DOS dates carry no time zone, so the times expected in Descriptions hold only with a
        // fixed one. tzset makes the C library take up the change.
        setenv("TZ", "UTC", 1);
        tzset();
        dir = tempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    // The caller owns the handle and has to give it to closeZipArchive.
    ZipHandle* open(const std::string& name, const char* password = nullptr) {
        const std::u16string path = wide(dir + "/" + name);
        return openZipArchive(path.c_str(), password);
    }
    std::string dir;
};

TEST_F(ZipReaderTest, ItemCountIndexesAndPieces) {
    std::vector<Item> items;
    // Sizes run from 2500 to 2507 and each item has its own seed, so a mixed-up index shows in the
    // size and in the data.
    for (int i = 0; i < 8; i++) items.push_back({"item" + std::to_string(i), bytesOf(2500 + i, i)});
    items[2].method = 0;         // stored
    items[3].data = "";          // empty
    items[4].data = bytesOf(2048, 4);
    writeArchive(dir + "/a.jar", items);
    ZipHandle* h = open("a.jar");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(lastZipResult, ZR_OK);

    ZipEntryInfo info{};
    // Index -1 asks for the number of items, which comes back in info.index.
    EXPECT_EQ(getZipItem(h, -1, &info), ZR_OK);
    EXPECT_EQ(info.index, 8);
    // With 8 items the last index is 7, so 8 is the first one refused.
    EXPECT_EQ(getZipItem(h, 8, &info), ZR_BAD_ARGUMENT);
    EXPECT_EQ(lastZipResult, ZR_BAD_ARGUMENT);
    EXPECT_EQ(getZipItem(h, -2, &info), ZR_BAD_ARGUMENT);
    EXPECT_EQ(unzipZipItem(h, 8, nullptr, 0), ZR_BAD_ARGUMENT);

    // The result of each call in turn, which also fixes how many calls an item takes.
    struct Row {
        i32 index;
        std::vector<u32> results;
    };
    const Row rows[] = {
        {0, {ZR_MORE, ZR_MORE, ZR_OK}},  // 2500 bytes through 1024
        {2, {ZR_MORE, ZR_MORE, ZR_OK}},  // stored
        {3, {ZR_OK}},                      // an empty item is no failure
        {4, {ZR_MORE, ZR_OK}},            // exactly two pieces
    };
    for (const Row& r : rows) {
        std::string data;
        std::vector<u32> results;
        EXPECT_EQ(unpack(h, r.index, 1024, &data, &results), ZR_OK) << r.index;
        EXPECT_EQ(results, r.results) << r.index;
        EXPECT_EQ(data, items[static_cast<size_t>(r.index)].data) << r.index;
    }
    // Item 3 after item 5: the walk starts again from the first item.
    std::string data;
    EXPECT_EQ(unpack(h, 5, 1000, &data), ZR_OK);
    EXPECT_EQ(data, items[5].data);
    // Goes backwards again, from item 5 to item 1, this time by asking for the description first.
    EXPECT_EQ(getZipItem(h, 1, &info), ZR_OK);
    EXPECT_EQ(narrow(info.name), "item1");
    // The buffer is larger than the item, so one call delivers it whole.
    EXPECT_EQ(unpack(h, 1, 4096, &data), ZR_OK);
    EXPECT_EQ(data, items[1].data);
    // The cached description comes back unchanged.
    ZipEntryInfo again{};
    EXPECT_EQ(getZipItem(h, 1, &again), ZR_OK);
    EXPECT_EQ(narrow(again.name), "item1");
    EXPECT_EQ(again.uncompressedSize, 2501);
    // A zero-sized buffer reads nothing of a non-empty item.
    EXPECT_EQ(unzipZipItem(h, 6, &data[0], 0), ZR_CANNOT_INFLATE);
    EXPECT_EQ(closeZipArchive(h), ZR_OK);
}

TEST_F(ZipReaderTest, Descriptions) {
    // 16 + 300 + 12 = 328 characters, more than a path buffer of 260 would hold.
    const std::string longName = "com/acme/probes/" + std::string(300, 'N') + "$Inner.class";
    // Host 0 with attributes 0x21, which are archive (0x20) and read-only (0x01). Only read-only
    // is expected back below.
    Item dosFile{"dos.txt", "x", Z_DEFLATED, (0u << 8) | 20, 0x21};
    // 2020-06-15 12:34:56 in DOS form.
    dosFile.dosDate = ((2020u - 1980u) << 25) | (6u << 21) | (15u << 16) | (12u << 11) | (34u << 5) | 28u;
    Item stamped{"stamped.txt", "y"};
    stamped.dosDate = dosFile.dosDate;
    const unsigned mtime = 1700000000u;
    // An extended timestamp field: tag UT, a little-endian length of 5, and a flag byte saying
    // that only the modification time follows. The explicit length keeps the zero byte inside the
    // literal.
    stamped.localExtra = std::string("UT\x05\x00\x01", 5);
    // The four bytes of the time, lowest first; with the flag byte they make up the length of 5.
    for (int k = 0; k < 4; k++) stamped.localExtra.push_back(static_cast<char>(mtime >> (8 * k)));
    // The order counts, as the checks below address the items by index.
    const std::vector<Item> items = {
        {longName, "long"},
        {"dir/", "", 0, (3u << 8) | 20, 040755u << 16},
        {"readonly.txt", "r", Z_DEFLATED, (3u << 8) | 20, 0100444u << 16},
        dosFile,
        stamped,
        {"\xc3\xa9t\xc3\xa9.txt", "u"},
    };
    writeArchive(dir + "/d.jar", items);
    ZipHandle* h = open("d.jar");
    ASSERT_NE(h, nullptr);
    ZipEntryInfo info{};
    ASSERT_EQ(getZipItem(h, 0, &info), ZR_OK);
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(info.name.length, static_cast<i32>(longName.size()));  // never cut
    EXPECT_EQ(narrow(info.name), longName);
    EXPECT_EQ(info.uncompressedSize, 4);
    ASSERT_EQ(getZipItem(h, 1, &info), ZR_OK);
    // 0x10 is the directory attribute.
    EXPECT_EQ(info.attributes, 0x10u);
    ASSERT_EQ(getZipItem(h, 2, &info), ZR_OK);
    // Mode 0444 has no write permission, which is reported as read-only.
    EXPECT_EQ(info.attributes, 0x01u);
    ASSERT_EQ(getZipItem(h, 3, &info), ZR_OK);
    EXPECT_EQ(info.attributes, 0x01u);
    struct tm t {};
    // Years count from 1900 and months from 0, so this is June 2020.
    t.tm_year = 120;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 12;
    t.tm_min = 34;
    t.tm_sec = 56;
    // The reader reports times in units of 100 nanoseconds since 1601; 11644473600 is the number
    // of seconds from there to 1970.
    const u64 dosFileTime = (static_cast<u64>(timegm(&t)) + 11644473600ULL) * 10000000ULL;
    EXPECT_EQ(info.modificationTime, dosFileTime);
    EXPECT_EQ(info.accessTime, dosFileTime);
    EXPECT_EQ(info.creationTime, dosFileTime);
    ASSERT_EQ(getZipItem(h, 4, &info), ZR_OK);
    // The extra field wins over the DOS date, which this item has too.
    EXPECT_EQ(info.modificationTime, (static_cast<u64>(mtime) + 11644473600ULL) * 10000000ULL);
    EXPECT_EQ(info.accessTime, dosFileTime);  // the field has the modification time only
    ASSERT_EQ(getZipItem(h, 5, &info), ZR_OK);
    // Seven UTF-16 units from nine bytes of UTF-8, since each of the two accented letters takes
    // two bytes.
    EXPECT_EQ(info.name.length, 7);
    EXPECT_EQ(info.name.text[0], u'\u00e9');
    closeZipArchive(h);
}

TEST_F(ZipReaderTest, ArchivesThatCannotBeOpened) {
    std::ofstream(dir + "/text.jar") << "not an archive at all";
    mkdir((dir + "/directory.jar").c_str(), 0700);
    mkfifo((dir + "/fifo.jar").c_str(), 0600);
    for (const char* name : {"missing.jar", "text.jar", "directory.jar", "fifo.jar"}) {
        // Reset in each round, so that the code left by the previous name can't satisfy the check.
        lastZipResult = ZR_OK;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(open(name), nullptr) << name;
        EXPECT_EQ(lastZipResult, ZR_NOT_AN_ARCHIVE) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << name;
    }
    EXPECT_EQ(openZipArchive(nullptr, nullptr), nullptr);
    ZipEntryInfo info{};
    EXPECT_EQ(getZipItem(nullptr, 0, &info), ZR_BAD_ARGUMENT);
    EXPECT_EQ(unzipZipItem(nullptr, 0, nullptr, 0), ZR_BAD_ARGUMENT);
    EXPECT_EQ(closeZipArchive(nullptr), ZR_BAD_ARGUMENT);
    writeArchive(dir + "/k.jar", {{"a", "b"}});
    ZipHandle* h = open("k.jar");
    ASSERT_NE(h, nullptr);
    // Changes the kind by hand to see the other calls refuse the handle. The refused close leaves
    // it open, so the kind is put back before the real close.
    h->kind = 2;
    EXPECT_EQ(getZipItem(h, 0, &info), ZR_NOT_FOR_READING);
    EXPECT_EQ(unzipZipItem(h, 0, nullptr, 0), ZR_NOT_FOR_READING);
    EXPECT_EQ(closeZipArchive(h), ZR_NOT_FOR_READING);
    h->kind = 1;
    EXPECT_EQ(closeZipArchive(h), ZR_OK);
}

TEST_F(ZipReaderTest, DamagedAndEncryptedItems) {
    // Noise hardly shrinks, so the packed data stays long enough for the damage below to fall
    // inside it.
    const std::string data = noiseOf(5000, 3);
    Item secret{"secret.bin", data};
    secret.password = "opensesame";
    writeArchive(dir + "/e.jar", {{"first.bin", data}, {"second.bin", data}, secret});
    // The local header of the first item loses its signature; the data of
    // the second one gets garbage in its middle.
    std::fstream f(dir + "/e.jar", std::ios::in | std::ios::out | std::ios::binary);
    std::stringstream whole;
    whole << f.rdbuf();
    std::string bytes = whole.str();
    // The first match is the name in the local header, as the central directory comes after the
    // items.
    const size_t second = bytes.find("second.bin");
    ASSERT_NE(second, std::string::npos);
    // Only the local header is damaged. The central directory stays whole, so the archive still
    // opens and the fault shows when the item is asked for.
    bytes[0] = 'X';
    // The name has 10 bytes, so the damage starts 30 bytes after its end. XOR with a non-zero
    // value is sure to change each byte.
    for (size_t k = second + 40; k < second + 80; k++) bytes[k] = static_cast<char>(bytes[k] ^ 0x5A);
    // The length is unchanged, so writing from the start replaces the whole file and the offsets
    // in the directory still fit.
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the reader opens the file, so that buffered bytes have reached it.
    f.close();

    ZipHandle* h = open("e.jar");
    ASSERT_NE(h, nullptr);
    ZipEntryInfo info{};
    EXPECT_EQ(getZipItem(h, 0, &info), ZR_CORRUPT_HEADER);
    std::string out;
    EXPECT_EQ(unpack(h, 1, 1024, &out), ZR_CANNOT_INFLATE);
    EXPECT_EQ(unpack(h, 2, 1024, &out), ZR_PASSWORD);
    closeZipArchive(h);

    // The system's unzip layer has no decryption: an encrypted item asks for
    // the password whether one is given or not.
    ZipHandle* withPassword = open("e.jar", "opensesame");
    ASSERT_NE(withPassword, nullptr);
    EXPECT_EQ(unpack(withPassword, 2, 1024, &out), ZR_PASSWORD);
    EXPECT_EQ(unpack(withPassword, 0, 1024, &out), ZR_CORRUPT_HEADER);
    closeZipArchive(withPassword);
}

// One row of the listing. The checksum stays text and is compared as eight hexadecimal digits.
struct Listed {
    long long length = 0;
    long long size = 0;
    std::string crc;
    std::string name;
};

// An empty JAVA_HOME counts as unset, and the path built into the test is used.
std::string javaHome() {
    const char* home = std::getenv("JAVA_HOME");
    return home != nullptr && home[0] != 0 ? home : ZOR_TEST_JAVA_HOME;
}

TEST(ZipReaderCtSym, WalkedThroughAOneKilobyteBufferAgreesWithUnzip) {
    const std::string ctSym = javaHome() + "/lib/ct.sym";
    FILE* p = popen(("unzip -v '" + ctSym + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<Listed> listed;
    char line[8192];
    // The rows stand between two dashed lines. The heading before the first and the totals after
    // the second are skipped.
    int dashes = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        std::string s(line);
        if (s.rfind("--------", 0) == 0) {
            dashes++;
            continue;
        }
        if (dashes != 1) continue;
        std::istringstream in(s);
        Listed e;
        std::string method, ratio, date, time;
        in >> e.length >> method >> e.size >> ratio >> date >> time >> e.crc;
        // The name is the rest of the line, so one with spaces stays whole.
        std::getline(in >> std::ws, e.name);
        while (!e.name.empty() && (e.name.back() == '\n' || e.name.back() == '\r')) e.name.pop_back();
        listed.push_back(e);
    }
    // The output has been read to its end by now, and a status other than 0 would mean a listing
    // that can't be relied on.
    ASSERT_EQ(pclose(p), 0);
    // Guards against a listing that wasn't parsed, which would leave next to nothing to compare.
    ASSERT_GT(listed.size(), 1000u);

    const std::u16string path = wide(ctSym);
    ZipHandle* h = openZipArchive(path.c_str(), nullptr);
    ASSERT_NE(h, nullptr);
    ZipEntryInfo info{};
    ASSERT_EQ(getZipItem(h, -1, &info), ZR_OK);
    ASSERT_EQ(info.index, static_cast<i32>(listed.size()));
    size_t mismatches = 0;
    for (i32 i = 0; i < info.index; i++) {
        // Rows and items are paired by position, so the reader's order has to match that of the
        // listing.
        const Listed& e = listed[static_cast<size_t>(i)];
        ZipEntryInfo item{};
        ASSERT_EQ(getZipItem(h, i, &item), ZR_OK) << e.name;
        std::string data;
        ASSERT_EQ(unpack(h, i, 1024, &data), ZR_OK) << e.name;
        char crc[16];
        // Padded with zeros and in lower case, to match the text of the listing.
        std::snprintf(crc, sizeof crc, "%08lx",
                      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const bool same = narrow(item.name) == e.name && item.uncompressedSize == e.length &&
                          item.compressedSize == e.size && static_cast<long long>(data.size()) == e.length &&
                          e.crc == crc;
        // Each mismatch is counted but only the first five are printed. A failed read ends the
        // test at once through the assertions above.
        if (!same && mismatches++ < 5) ADD_FAILURE() << "item " << i << ": " << narrow(item.name) << " vs " << e.name;
    }
    EXPECT_EQ(mismatches, 0u);
    closeZipArchive(h);
}

}  // namespace
