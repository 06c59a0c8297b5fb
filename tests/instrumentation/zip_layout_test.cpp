// The layout check of probe archives: real jars and sound crafted ones
// pass (a prefix before the archive, a comment, a zip64 directory), each lie
// of a table is refused with its reason, and what is no archive at all (a
// FIFO too, at once) counts as unreadable. The archive bomb of the tests
// unpacks to what it claims.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "instrumentation/CraftedArchive.h"
#include "instrumentation/ZipLayout.h"

namespace zortest {
namespace {

// Gives each test its own temporary directory and a verdict string, so one comparison covers both
// the result and the reason for a refusal.
class ZipLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp needs the six X at the end and replaces them in place, hence the writable copy
        // below.
        std::string pattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") + "/zlXXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        // The copied range leaves out the string's terminator, which mkdtemp needs.
        buf.push_back(0);
        ASSERT_NE(mkdtemp(buf.data()), nullptr);
        dir = buf.data();
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before the path is returned. Writing a name again replaces the old content, which the
    // loop over the lies relies on.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // "sound", "unreadable" or the reason.
    static std::string verdict(const std::string& path) {
        // The reason is read only for Malformed; the other two results are reported as fixed
        // words.
        ZString reason;
        switch (checkZipLayout(ZString(path.c_str()), &reason)) {
            case ZipLayout::Sound: return "sound";
            case ZipLayout::Unreadable: return "unreadable";
            case ZipLayout::Malformed: return std::string(reason.text, static_cast<size_t>(reason.length));
        }
        return "?";
    }

    std::string dir;
};

// One stored and one deflated item, so both methods are covered. Names and sizes matter to the
// table of lies: the reasons expected there quote the names, the count 2 and the directory offset
// 400, which follows from the items lying before the directory.
std::vector<CraftedItem> twoItems() {
    return {storedItem("a/P.class", std::string(300, 'p')), deflatedItem("a/Q.class", std::string(5000, 'q'))};
}

TEST_F(ZipLayoutTest, RealJarsAndSoundArchivesPass) {
    for (const char* jar : {ZOR_TEST_PROBE_JAR, "/usr/share/java/guava.jar", "/usr/share/java/commons-lang3.jar"}) {
        EXPECT_EQ(verdict(jar), "sound") << jar;
    }
    EXPECT_EQ(verdict(std::string(ZOR_TEST_JAVA_HOME) + "/lib/ct.sym"), "sound");
    EXPECT_EQ(verdict(write("plain.jar", craftArchive(twoItems()))), "sound");
    CraftedEnd commented;
    commented.comment = "a comment";
    EXPECT_EQ(verdict(write("comment.jar", craftArchive(twoItems(), commented))), "sound");
    CraftedEnd prefixed;
    // The prefix moves the whole archive 777 bytes into the file.
    prefixed.before = std::string(777, 'x');
    EXPECT_EQ(verdict(write("prefixed.jar", craftArchive(twoItems(), prefixed))), "sound");
    EXPECT_EQ(verdict(write("empty.jar", craftArchive({}))), "sound");
}

// More items than the end record can count: with a zip64 end record, and
// without one (the count saturated, as the zip layer writes it; the JVM
// counts the headers then, the item reader sees the first 65535).
TEST_F(ZipLayoutTest, ManyItemsWithAndWithoutAZip64EndRecordPass) {
    CraftedEnd zip64;
    zip64.zip64 = true;
    EXPECT_EQ(verdict(write("zip64.jar", craftArchive(twoItems(), zip64))), "sound");
    // The zip64 flag is still set, so this lie is told in an archive that has the zip64 end
    // record: 2 items here, 2 + 1 = 3 in all.
    zip64.zip64TotalDelta = 1;
    EXPECT_EQ(verdict(write("zip64-lie.jar", craftArchive(twoItems(), zip64))),
              "the end record counts 2 items on this disk and 3 in all");
    const std::string path = dir + "/many.jar";
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zf, nullptr);
    // 70000 is past 65535, the largest count a 16-bit field holds. The items are stored and get no
    // data, which keeps the file small.
    for (int i = 0; i < 70000; i++) {
        zip_fileinfo info{};
        const std::string name = "e/" + std::to_string(i);
        ASSERT_EQ(zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 0), ZIP_OK);
        zipCloseFileInZip(zf);
    }
    // Closing writes the central directory and the end record, so the check can only come after
    // it.
    ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
    EXPECT_EQ(verdict(path), "sound");
}

// One row of the table: what is crafted, and the text the refusal must contain.
struct Lie {
    const char* name;
    std::vector<CraftedItem> items;
    CraftedEnd end;
    const char* reason;  // a part of the reason
};

TEST_F(ZipLayoutTest, EachLieIsRefusedWithItsReason) {
    // Each edit works on a fresh list, so a lie in one row can't leak into the next.
    auto items = [](auto edit) {
        std::vector<CraftedItem> list = twoItems();
        edit(list);
        return list;
    };
    // The deltas are added to the true values. A count that is wrong in the same way in both
    // fields needs both deltas: with totalDelta alone the two counts disagree (2 and 3), and that
    // is the reason given instead. A directory offset four too small looks like a four-byte
    // prefix, so the refusal expected there names the first item's local header and not the
    // directory.
    const std::vector<Lie> lies = {
        {"compression method 12", items([](auto& l) { l[0].method = 12; }), {},
         "item a/P.class uses compression method 12"},
        {"compression method 9", items([](auto& l) { l[1].method = 9; }), {}, "item a/Q.class uses compression method 9"},
        {"encrypted", items([](auto& l) { l[1].flags = 1; }), {}, "item a/Q.class is encrypted"},
        {"stored with two sizes", items([](auto& l) { l[0].size = 299; }), {}, "is stored with two sizes"},
        {"one item more in all", twoItems(), endWith([](auto& e) { e.totalDelta = 1; }),
         "the end record counts 2 items on this disk and 3 in all"},
        {"one item more", twoItems(), endWith([](auto& e) { e.hereDelta = e.totalDelta = 1; }),
         "the end record counts 3 items, the central directory holds 2"},
        {"one item less", twoItems(), endWith([](auto& e) { e.hereDelta = e.totalDelta = -1; }),
         "the end record counts 1 items, the central directory holds 2"},
        {"comment length past the end", twoItems(), endWith([](auto& e) { e.commentLengthDelta = 10; }),
         "the end record's comment length 10 is not the 0 bytes after it"},
        {"comment length short of the end", twoItems(), endWith([](auto& e) {
             // The comment has 7 bytes and the record claims 7 - 3 = 4.
             e.comment = "comment";
             e.commentLengthDelta = -3;
         }),
         "comment length 4 is not the 7 bytes after it"},
        {"bytes after the end record", twoItems(), endWith([](auto& e) { e.after = "tail"; }),
         "comment length 0 is not the 4 bytes after it"},
        {"directory size too large", twoItems(), endWith([](auto& e) { e.directorySizeDelta = 1; }),
         "the central directory offset 400 lies past its place"},
        {"directory size too small", twoItems(), endWith([](auto& e) { e.directorySizeDelta = -1; }),
         "no central directory header at offset"},
        {"directory size past the file", twoItems(), endWith([](auto& e) { e.directorySizeDelta = 1 << 30; }),
         "does not fit the file"},
        {"directory offset too small", twoItems(), endWith([](auto& e) { e.directoryOffsetDelta = -4; }),
         "item a/P.class has no local header where the directory says"},
        {"directory offset past its place", twoItems(), endWith([](auto& e) { e.directoryOffsetDelta = 4; }),
         "lies past its place"},
        {"several disks", twoItems(), endWith([](auto& e) { e.disk = 1; }), "spans several disks"},
    };
    for (const Lie& lie : lies) {
        const std::string v = verdict(write("lie.jar", craftArchive(lie.items, lie.end)));
        // A partial match is enough, since some rows leave out the item's name or an offset. The
        // row's name and the full verdict are printed on failure.
        EXPECT_NE(v.find(lie.reason), std::string::npos) << lie.name << ": " << v;
    }
}

TEST_F(ZipLayoutTest, WhatIsNoArchiveIsUnreadableAndAFifoDoesNotBlock) {
    EXPECT_EQ(verdict(dir + "/missing.jar"), "unreadable");
    EXPECT_EQ(verdict(dir), "unreadable");
    EXPECT_EQ(verdict(write("short.jar", "PK")), "unreadable");
    EXPECT_EQ(verdict(write("text.jar", std::string(100000, 't'))), "unreadable");
    const std::string whole = craftArchive(twoItems());
    // The end record without a comment takes 22 bytes, so cutting 30 removes it whole along with
    // the last 8 bytes of the directory.
    EXPECT_EQ(verdict(write("cut.jar", whole.substr(0, whole.size() - 30))), "unreadable");
    const std::string fifo = dir + "/fifo.jar";
    // Opening a FIFO for reading normally waits for a writer, and none exists here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(verdict(fifo), "unreadable");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "no writer ever comes";
}

TEST(CraftedArchive, TheBombUnpacksToWhatItClaims) {
    const CraftedItem bomb = bombItem("b", 8);
    EXPECT_LT(bomb.data.size(), 20000u);
    // One byte more than claimed leaves room to notice an item that unpacks to too much. The
    // filler is 1 and not 0, so bytes inflate didn't write can't pass for the expected zeros.
    std::string out(bomb.size + 1, '\1');
    z_stream z{};
    // Negative window bits select raw deflate data without a zlib header, the form zip items have.
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bomb.data.data()));
    z.avail_in = static_cast<uInt>(bomb.data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The output buffer holds everything, so a single call has to reach the end of the stream.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.total_out, 8u << 20);
    inflateEnd(&z);
    // Drops the spare filler byte, which would otherwise spoil both the checksum and the search
    // for a non-zero byte.
    out.resize(z.total_out);
    EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())), bomb.crc);
    EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace zortest
