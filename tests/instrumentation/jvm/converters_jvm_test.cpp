// The Java type names made from descriptors against what reflection says, for
// every method and constructor of a real library.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "TransformJvmSupport.h"
#include "foundation/SignatureUtil.h"

namespace zortest {
namespace {

// Checks the descriptor converters against names that a Java program prints for a library jar, one
// line a class or method with fields split by bars. Each descriptor goes through the converter,
// and its text is compared with the name on the same line. One mismatch counter serves both kinds
// of line.
std::string text(const ZString& s) { return std::string(s.text, static_cast<size_t>(s.length)); }

TEST(ConvertersJvm, DescriptorNamesAgreeWithReflectionForEveryMethodOfALibrary) {
    const RunResult r = run({javaExe(), "-cp", programsClassPath(), "com.zorvane.testprogs.MethodDescriptors",
                             debianJar("commons-lang3.jar")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    size_t classes = 0;
    size_t methods = 0;
    size_t mismatches = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string piece;
        while (std::getline(fields, piece, '|')) f.push_back(piece);
        ZString out;
        if (f.size() == 3 && f[0] == "C") {
            classes++;
            // The counter rises only when the names differ, since && stops before it otherwise:
            // all mismatches count, the first ten are printed.
            if (text(javaTypeNameOf(out, ZString(f[2].c_str()))) != f[1] && mismatches++ < 10) {
                ADD_FAILURE() << "class " << f[2] << " gives " << text(out);
            }
        } else if (f.size() == 4 && f[0] == "M") {
            methods++;
            const ZString descriptor(f[1].c_str());
            // The copy made by text() keeps the parameters while the next call reuses out.
            const std::string parameters = text(descriptorToJavaParameters(out, descriptor));
            const std::string returnType = text(descriptorToJavaReturnType(out, descriptor));
            if ((parameters != f[2] || returnType != f[3]) && mismatches++ < 10) {
                ADD_FAILURE() << f[1] << " gives " << parameters << " " << returnType << ", reflection " << f[2] << " "
                              << f[3];
            }
        }
    }
    // Without these floors, output with no usable lines would pass with zero mismatches.
    EXPECT_GT(classes, 300u);
    EXPECT_GT(methods, 3000u);
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace zortest
