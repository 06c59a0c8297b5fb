// The files a start reads from outside (the settings texts named by options
// or found in the settings folder, probe class files in a probe directory)
// replaced by what a careless or hostile user can put there: a FIFO (the
// start used to wait in open() for good), /dev/zero (memory without bound),
// a directory, a file beyond the bound, a link to a FIFO. Each is refused at
// once with its path and reason in the log, the start goes on as without the
// file, and the JVM ends normally.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <tuple>

#include "JvmRunner.h"
#include "foundation/CommonUtils.h"
#include "foundation/FileUtils.h"

using namespace zortest;

namespace {

struct Reader {
    const char* name;
    const char* options;  // "{file}" stands for the file's path
    const char* file;     // below the test directory; "home/.zor/..." is the settings folder
    bool byOption;        // the path comes from an option (and may be /dev/zero itself)
    const char* what;     // how the log names the file
    i64 limit;
    const char* defaultUsed;  // in the log when the built-in text was used instead ("" none)
};

const Reader kReaders[] = {
    {"samplingOption", "sampling,sampling_settings_path={file}", "given/sampling-settings.txt", true,
     "settings file", kSettingsTextLimit, defaultSamplingSettingsText},
    {"tracingOption", "tracing,tracing_settings_path={file}", "given/tracing-settings.txt", true, "settings file",
     kSettingsTextLimit, defaultTracingSettingsText},
    {"triggersOption", "triggers={file}", "given/triggers", true, "settings file", kSettingsTextLimit, ""},
    {"samplingDefault", "sampling", "home/.zor/sampling.txt", false, "settings file", kSettingsTextLimit,
     defaultSamplingSettingsText},
    {"tracingDefault", "tracing", "home/.zor/tracing.txt", false, "settings file", kSettingsTextLimit,
     defaultTracingSettingsText},
    {"triggersDefault", "", "home/.zor/triggers.txt", false, "settings file", kSettingsTextLimit, ""},
    {"disableNatives", "", "home/.zor/disable_natives.txt", false, "settings file", kSettingsTextLimit, ""},
    {"probeIgnoredPrefixes", "", "home/.zor/probe_ignored_prefixes.txt", false, "settings file",
     kSettingsTextLimit, ""},
    {"bciFilter", "", "home/.zor/bci_filter.txt", false, "settings file", kSettingsTextLimit, ""},
    {"probeClassFile", "probeclasspath={dir}/probes,probe_on=p.Planted", "probes/p/Planted.class", false,
     "probe class file", kClassFileLimit, ""},
};

enum class Fault { Fifo, DevZero, Directory, Oversized, LinkToFifo };

const char* faultName(Fault f) {
    switch (f) {
        case Fault::Fifo: return "fifo";
        case Fault::DevZero: return "devZero";
        case Fault::Directory: return "directory";
        case Fault::Oversized: return "oversized";
        case Fault::LinkToFifo: return "linkToFifo";
    }
    return "?";
}

std::string reasonOf(Fault f, i64 limit) {
    switch (f) {
        case Fault::Fifo:
        case Fault::LinkToFifo: return "a FIFO, not a regular file";
        case Fault::DevZero: return "a character device, not a regular file";
        case Fault::Directory: return "a directory, not a regular file";
        case Fault::Oversized: return "larger than " + std::to_string(limit) + " bytes";
    }
    return "?";
}

// Puts the fault at path and returns the path the agent is given (the
// device itself where an option names the file).
std::string plant(Fault f, const Reader& reader, const std::string& path, const TempDir& dir) {
    switch (f) {
        case Fault::Fifo:
            EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
            return path;
        case Fault::LinkToFifo:
            EXPECT_EQ(mkfifo((dir / "elsewhere.fifo").c_str(), 0600), 0);
            EXPECT_EQ(symlink((dir / "elsewhere.fifo").c_str(), path.c_str()), 0);
            return path;
        case Fault::DevZero:
            if (reader.byOption) return "/dev/zero";
            EXPECT_EQ(symlink("/dev/zero", path.c_str()), 0);
            return path;
        case Fault::Directory:
            EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
            return path;
        case Fault::Oversized: {
            if (reader.limit > kSettingsTextLimit) {
                // A class file beyond its bound: sparse, nothing of it is read.
                int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                EXPECT_GE(fd, 0);
                EXPECT_EQ(ftruncate(fd, reader.limit + 1), 0);
                close(fd);
                return path;
            }
            // A settings text whose first line would change the settings,
            // padded with comment lines one byte beyond the bound.
            std::string text = "sampling_period_ms=7\nwalltime=a.B : c()\n";
            while (static_cast<i64>(text.size()) < reader.limit) text += "# padding padding padding padding\n";
            text.resize(static_cast<size_t>(reader.limit) + 1, '#');
            writeText(path, text);
            return path;
        }
    }
    return path;
}

void PrintTo(const Reader& reader, std::ostream* out) { *out << reader.name; }
void PrintTo(Fault fault, std::ostream* out) { *out << faultName(fault); }

void makeParents(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        mkdir(path.substr(0, at).c_str(), 0700);
    }
}

class SettingsFileFault : public ::testing::TestWithParam<std::tuple<Reader, Fault>> {};

TEST_P(SettingsFileFault, RefusedWithPathAndReasonAndTheStartGoesOn) {
    const Reader& reader = std::get<0>(GetParam());
    const Fault fault = std::get<1>(GetParam());
    TempDir dir;
    const std::string path = dir / reader.file;
    makeParents(path);
    mkdir((dir / "home/.zor").c_str(), 0700);
    const std::string given = plant(fault, reader, path, dir);

    std::string options = std::regex_replace(std::regex_replace(reader.options, std::regex("\\{file\\}"), given),
                                             std::regex("\\{dir\\}"), dir.path);
    std::string all = "_no_java_version_check,logdir=" + dir.path + ",tmpdir=" + dir.path +
                      (options.empty() ? "" : "," + options);
    RunResult r = run({javaExe(), agentArg(all), "-cp", programsClassPath(), "com.zorvane.samples.Primes", "1000"},
                      {{"ZORVANE_HOME", dir / "home"}}, kHungSeconds);
    EXPECT_FALSE(r.timedOut) << "the start waited";
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string log = agentLog(dir.path);
    const std::string refusal =
        std::string("warning: ") + reader.what + " not read: " + given + ": " + reasonOf(fault, reader.limit) + "\n";
    EXPECT_TRUE(inOrder(log, {refusal, "vmInit: OK", "vmDeath: OK"})) << log;
    if (reader.defaultUsed[0] != 0) {
        EXPECT_TRUE(contains(log, std::string(" started: ") + reader.defaultUsed)) << log;
    }
    EXPECT_FALSE(contains(log, "error")) << log;
    EXPECT_LT(r.maxRssKb, 1024L * 1024L) << "kB";
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsFileFault,
                         ::testing::Combine(::testing::ValuesIn(kReaders),
                                            ::testing::Values(Fault::Fifo, Fault::DevZero, Fault::Directory,
                                                              Fault::Oversized, Fault::LinkToFifo)),
                         [](const ::testing::TestParamInfo<std::tuple<Reader, Fault>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    faultName(std::get<1>(info.param));
                         });

}  // namespace
