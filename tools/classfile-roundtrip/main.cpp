// classfile-roundtrip DIR|JAR...
//
// Reads every class file below the directories and in the jars with the
// agent's class-file model, writes it back, and compares: byte-identical,
// different only by constant-pool entries appended at the end (exactly the
// ones reading adds: the classes of reference parameters in initial frames
// and the text "StackMapTable"), otherwise different; classes the model marks invalid are listed with the logged
// reason, fatal errors as failures. The StackMapTables of input and output
// are compared where the tool's own structural walk reads both; a class it
// cannot walk is listed ("layout not parsed") and compared by its bytes
// alone. Each result is read and written a second time, and that second
// round trip must give the same bytes. Every input and every written class
// also goes through the format check that guards the boot loader: inputs it
// refuses are listed with the reason, and a written class must pass it
// whenever its input did. Ends with one summary line; the exit code is 1
// when anything but invalid classes differed or failed, or a written class
// failed the format check.

#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "ClassLayout.h"
#include "classfile/ClassFile.h"
#include "classfile/ClassFormatCheck.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "foundation/AgentLog.h"
#include "foundation/Fatal.h"

namespace {

struct Counts {
    int classes = 0;
    int identical = 0;
    int appendedOnly = 0;
    int different = 0;
    int invalid = 0;
    int failed = 0;
    int stackMaps = 0;
    int stackMapsEqual = 0;
    int secondRoundTrips = 0;
    int secondIdentical = 0;
    int unparsed = 0;
    int formatRefused = 0;
    int writtenRefused = 0;
};

// The agent log goes to an anonymous file, so that the reason logged for an
// invalid or failed class can be shown next to its name.
class LogCapture {
public:
    LogCapture() : file(std::tmpfile()) {
        if (file != nullptr) {
            LogConfig::logFile = file;
            LogConfig::configured = true;
            LogConfig::stdErrOnlyChecked = true;
            LogConfig::stdErrOnly = false;
        }
    }

    void mark() {
        if (file != nullptr) {
            std::fseek(file, 0, SEEK_END);
            start = std::ftell(file);
        }
    }

    // The first line logged since mark(), without its prefix.
    std::string firstLine() {
        if (file == nullptr) return "(log not available)";
        std::fflush(file);
        std::fseek(file, start, SEEK_SET);
        std::string line;
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        std::fseek(file, 0, SEEK_END);
        size_t colon = line.find(": ");
        return colon == std::string::npos ? line : line.substr(colon + 2);
    }

private:
    FILE* file;
    long start = 0;
};

bool readFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Reads one class and writes it to `out`; "invalid", "failed" or "" (written).
const char* roundTrip(const ZVector<unsigned char>& in, ZVector<unsigned char>& out) {
    try {
        DataInput input(&in);
        ClassFile classFile(input);
        if (classFile.isInvalid()) return "invalid";
        DataOutput output(&out);
        classFile.write(output);
        return "";
    } catch (const ZORRuntimeException&) {
        return "failed";
    } catch (const std::bad_alloc&) {
        return "failed";
    }
}

bool sameBytes(const ZVector<unsigned char>& a, const ZVector<unsigned char>& b) {
    return a.size == b.size && std::equal(a.data, a.data + a.size, b.data);
}

void processClass(const std::string& name, const std::vector<uint8_t>& bytes, Counts& counts, LogCapture& log) {
    counts.classes++;
    ZVector<unsigned char> in(bytes.data(), static_cast<int>(bytes.size()));
    ZVector<unsigned char> out(static_cast<int>(bytes.size()) + 256);
    ZString reason;
    const bool inputPasses = checkClassFormat(in.data, in.size, &reason);
    if (!inputPasses) {
        counts.formatRefused++;
        std::printf("format refused: %s: %s\n", name.c_str(), reason.text);
    }
    log.mark();
    std::string result = roundTrip(in, out);
    if (result == "invalid") {
        counts.invalid++;
        std::printf("invalid: %s: %s\n", name.c_str(), log.firstLine().c_str());
        return;
    }
    if (result == "failed") {
        counts.failed++;
        std::printf("failed: %s: %s\n", name.c_str(), log.firstLine().c_str());
        return;
    }

    if (inputPasses && !checkClassFormat(out.data, out.size, &reason)) {
        counts.writtenRefused++;
        std::printf("written refused: %s: %s\n", name.c_str(), reason.text);
    }

    // The structural walk is lenient and may not read what the model read;
    // then only the bytes can be compared, and the walk's failure is
    // reported as such (stack maps of identical bytes are equal anyway).
    ClassLayout inLayout, outLayout;
    bool inParsed = inLayout.parse(in.data, static_cast<size_t>(in.size));
    bool outParsed = outLayout.parse(out.data, static_cast<size_t>(out.size));
    if (!inParsed || !outParsed) {
        counts.unparsed++;
        std::printf("layout not parsed: %s (%s)\n", name.c_str(),
                    !inParsed && !outParsed ? "input and output" : !inParsed ? "input" : "output");
    }
    bool parsed = inParsed && outParsed;
    if (sameBytes(in, out)) {
        counts.identical++;
    } else if (parsed && differsOnlyByAppendedPoolEntries(in.data, static_cast<size_t>(in.size), inLayout, out.data,
                                                          static_cast<size_t>(out.size), outLayout)) {
        counts.appendedOnly++;
    } else {
        counts.different++;
        std::printf("different: %s\n", name.c_str());
    }

    if (parsed) {
        std::map<int, std::string_view> written;
        for (const auto& s : outLayout.stackMapTables) written[s.method] = s.body;
        for (const auto& s : inLayout.stackMapTables) {
            counts.stackMaps++;
            auto it = written.find(s.method);
            if (it != written.end() && it->second == s.body) {
                counts.stackMapsEqual++;
            } else {
                std::printf("stack map differs: %s, method %d\n", name.c_str(), s.method);
            }
        }
    }

    counts.secondRoundTrips++;
    ZVector<unsigned char> again(out.size + 256);
    log.mark();
    std::string second = roundTrip(out, again);
    if (second.empty() && sameBytes(out, again)) {
        counts.secondIdentical++;
    } else {
        std::printf("second round trip differs: %s%s%s\n", name.c_str(), second.empty() ? "" : ": ",
                    second.empty() ? "" : log.firstLine().c_str());
    }
}

bool processJar(const std::string& path, Counts& counts, LogCapture& log) {
    unzFile zip = unzOpen64(path.c_str());
    if (zip == nullptr) return false;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[4096];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        std::string entry(name);
        if (entry.size() < 6 || entry.compare(entry.size() - 6, 6, ".class") != 0) continue;
        if (unzOpenCurrentFile(zip) != UNZ_OK) {
            std::fprintf(stderr, "classfile-roundtrip: cannot read %s in %s\n", name, path.c_str());
            continue;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(info.uncompressed_size));
        int n = bytes.empty() ? 0 : unzReadCurrentFile(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        unzCloseCurrentFile(zip);
        if (n != static_cast<int>(bytes.size())) {
            std::fprintf(stderr, "classfile-roundtrip: cannot read %s in %s\n", name, path.c_str());
            continue;
        }
        processClass(entry, bytes, counts, log);
    }
    unzClose(zip);
    return true;
}

bool processDirectory(const std::filesystem::path& dir, Counts& counts, LogCapture& log) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".class") files.push_back(it->path());
    }
    if (ec) return false;
    std::sort(files.begin(), files.end());
    std::vector<uint8_t> bytes;
    for (const auto& f : files) {
        std::string name = std::filesystem::relative(f, dir).string();
        if (!readFile(f, bytes)) {
            std::fprintf(stderr, "classfile-roundtrip: cannot read %s\n", f.c_str());
            continue;
        }
        processClass(name, bytes, counts, log);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: classfile-roundtrip DIR|JAR...\n");
        return 2;
    }
    LogCapture log;
    Counts counts;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path path(argv[i]);
        bool ok = std::filesystem::is_directory(path) ? processDirectory(path, counts, log)
                                                      : processJar(path.string(), counts, log);
        if (!ok) {
            std::fprintf(stderr, "classfile-roundtrip: cannot read %s\n", argv[i]);
            return 2;
        }
    }
    std::printf("classes: %d, identical: %d, appended pool entries only: %d, different: %d, invalid: %d, failed: %d; "
                "stack maps: %d, re-encoded equal: %d; second round trips: %d, identical: %d; "
                "format refused: %d, written refused: %d; layouts not parsed: %d\n",
                counts.classes, counts.identical, counts.appendedOnly, counts.different, counts.invalid, counts.failed,
                counts.stackMaps, counts.stackMapsEqual, counts.secondRoundTrips, counts.secondIdentical,
                counts.formatRefused, counts.writtenRefused, counts.unparsed);
    bool clean = counts.failed == 0 && counts.different == 0 && counts.stackMaps == counts.stackMapsEqual &&
                 counts.secondRoundTrips == counts.secondIdentical && counts.writtenRefused == 0;
    return clean ? 0 : 1;
}
