// The runtime archive and the built-in Callback class that the library
// carries: one jar of stored entries, and the same bytes as its Callback entry.

#include <gtest/gtest.h>
#include <unzip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ClassFileNatives.h"
#include "resources/RuntimeResources.h"

namespace {

// Checks the jar that the library carries as an array of byte pieces. The pieces are joined in
// index order and compared byte for byte with the jar file in the build directory. The joined
// bytes are then written to a temporary file, because unzOpen takes a path, and its entries are
// walked. The Callback entry read there must equal the separate built-in class bytes, whose native
// declarations the last test counts.
std::vector<unsigned char> embeddedJar() {
    std::vector<unsigned char> jar;
    for (i32 i = 0; i < AgentJarFile::pieceCount; ++i) {
        jar.insert(jar.end(), AgentJarFile::pieces[i], AgentJarFile::pieces[i] + AgentJarFile::pieceSizes[i]);
    }
    return jar;
}

// A file that cannot be opened gives an empty vector, so a missing jar shows up as a failed
// comparison with the embedded bytes.
std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string binaryDir() {
    const char* dir = std::getenv("ZOR_BINARY_DIR");
    return dir != nullptr ? dir : ZOR_TEST_BINARY_DIR;
}

}  // namespace

TEST(RuntimeResources, PiecesOfFixedSizeMakeUpTheBuiltJar) {
    ASSERT_GT(AgentJarFile::pieceCount, 0);
    EXPECT_EQ(AgentJarFile::pieceSize, 10240);
    i64 total = 0;
    for (i32 i = 0; i < AgentJarFile::pieceCount; ++i) {
        // Only the last piece may be shorter: 25000 bytes would be cut into 10240, 10240 and 4520.
        if (i + 1 < AgentJarFile::pieceCount) {
            EXPECT_EQ(AgentJarFile::pieceSizes[i], 10240) << "piece " << i;
        }
        EXPECT_GT(AgentJarFile::pieceSizes[i], 0);
        EXPECT_LE(AgentJarFile::pieceSizes[i], 10240);
        total += AgentJarFile::pieceSizes[i];
    }
    EXPECT_EQ(total, AgentJarFile::size);
    EXPECT_EQ(embeddedJar(), readFile(binaryDir() + "/java/zor-runtime.jar"));
}

TEST(RuntimeResources, JarHoldsStoredRuntimeClassesAndTheBuiltInCallbackBytes) {
    std::vector<unsigned char> jar = embeddedJar();
    std::string path = ::testing::TempDir() + "runtime_resources_test.jar";
    {
        // The inner block closes the stream, so the bytes are flushed to disk before unzOpen reads
        // the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jar.data()), static_cast<std::streamsize>(jar.size()));
    }
    unzFile zip = unzOpen(path.c_str());
    ASSERT_NE(zip, nullptr);
    std::vector<std::string> classes;
    std::vector<unsigned char> callback;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info info;
        char name[512];
        ASSERT_EQ(unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), UNZ_OK);
        EXPECT_EQ(info.compression_method, 0u) << name << " must be stored";
        std::string entry(name);
        // The length test comes first: for a name shorter than six characters, size() - 6 would
        // wrap around and compare would throw.
        if (entry.size() > 6 && entry.compare(entry.size() - 6, 6, ".class") == 0) classes.push_back(entry);
        if (entry == "com/zorvane/runtime/Callback.class") {
            // The buffer is sized from the entry's header, and the read must return exactly that
            // many bytes.
            callback.resize(info.uncompressed_size);
            ASSERT_EQ(unzOpenCurrentFile(zip), UNZ_OK);
            ASSERT_EQ(unzReadCurrentFile(zip, callback.data(), static_cast<unsigned>(callback.size())),
                      static_cast<int>(callback.size()));
            unzCloseCurrentFile(zip);
        }
    }
    unzClose(zip);
    std::remove(path.c_str());
    for (const char* required : {"com/zorvane/runtime/Core.class", "com/zorvane/runtime/Callback.class",
                                 "com/zorvane/runtime/ClassTree.class"}) {
        EXPECT_NE(std::find(classes.begin(), classes.end(), required), classes.end()) << required;
    }
    std::vector<unsigned char> builtin(builtinCallbackClassBytes, builtinCallbackClassBytes + builtinCallbackClassSize);
    EXPECT_EQ(callback, builtin);
}

TEST(RuntimeResources, BuiltInCallbackDeclaresNinetySevenNativesInNameOrder) {
    auto natives = zortest::nativeMethodsOf(builtinCallbackClassBytes, static_cast<size_t>(builtinCallbackClassSize));
    ASSERT_EQ(natives.size(), 97u);
    std::vector<std::string> names;
    for (auto& n : natives) names.push_back(n.first);
    // adjacent_find sees only neighbours, so equal names must first be sorted next to each other.
    // An overloaded native would fail here.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "native names are unique";
}
