#pragma once

// Support of the tests that run real programs under the agent and compare
// them with runs without it: the agent log read as messages, the classes
// that -Xlog:class+load reports, and the check that every class the hook
// saw after the primordial phase has its line in the log.

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JvmRunner.h"

namespace zortest {

inline std::string jniTestLibrary() { return envOr("ZOR_JNI_TEST_LIB", ""); }
inline std::string javacExe() { return javaHome() + "/bin/javac"; }
inline std::string debianJar(const char* name) { return std::string("/usr/share/java/") + name; }

// The agent's messages without the "31.4-277 s.mmm: " prefix; a message of
// several lines stays one entry.
inline std::vector<std::string> logMessages(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("31.4-277 ", 0) == 0) {
            const size_t colon = line.find(": ");
            out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        } else if (!out.empty()) {
            out.back() += "\n" + line;
        }
    }
    return out;
}

// Dotted names of the classes an -Xlog:class+load file lists, hidden
// classes (whose names carry "/0x...") left out: they never reach the hook.
inline std::vector<std::string> loadedClasses(const std::string& path) {
    std::vector<std::string> names;
    std::istringstream in(readText(path));
    std::string line;
    const std::string tag = "[class,load] ";
    while (std::getline(in, line)) {
        const size_t at = line.find(tag);
        if (at == std::string::npos) continue;
        std::string rest = line.substr(at + tag.size());
        if (rest.find(" source: ") == std::string::npos) continue;  // "opened: <file>"
        const std::string name = rest.substr(0, rest.find(' '));
        if (name.find('/') != std::string::npos) continue;
        names.push_back(name);
    }
    return names;
}

// Classes the transformer leaves without a line of their own.
inline bool silentlySkipped(const std::string& name) {
    for (const char* prefix : {"com.zorvane.runtime.", "com.zorvane.probes.", "com.zorvane.Natives", "com.zorvane.Constants"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The loaded classes that have neither a line in the log nor a skip rule
// that keeps quiet: each must have its class line ("[6] " in the start
// phase, " <n>ms", " SAME"), a logged skip ("...: <name>") or be one of the
// primordial classes the hook names as skipped.
inline std::vector<std::string> classesWithoutTheirLine(const std::string& log, const std::vector<std::string>& loaded) {
    std::set<std::string> covered;
    for (std::string m : logMessages(log)) {
        if (m.rfind("ClassFileLoadHook: [2] ", 0) == 0 && m.size() > 23) {
            std::string name = m.substr(23, m.find(' ', 23) - 23);
            for (char& c : name) {
                if (c == '/') c = '.';
            }
            covered.insert(name);
            continue;
        }
        if (m.rfind("ClassFileLoadHook:", 0) == 0) continue;
        if (m.rfind("[6] ", 0) == 0) m = m.substr(4);
        const size_t skip = m.rfind(": ");
        if (skip != std::string::npos) {
            covered.insert(m.substr(skip + 2));  // "invalid class: X", "skipping (...): X"
            continue;
        }
        const std::string name = m.substr(0, m.find(' '));
        const std::string rest = m.substr(name.size());
        if (rest.empty() || rest == " SAME" || (rest.size() > 3 && rest.compare(rest.size() - 2, 2, "ms") == 0) ||
            (rest.find("ms SAME") != std::string::npos)) {
            covered.insert(name);
        }
    }
    std::vector<std::string> missing;
    for (const std::string& name : loaded) {
        if (!silentlySkipped(name) && covered.count(name) == 0) missing.push_back(name);
    }
    return missing;
}

inline std::string joined(const std::vector<std::string>& lines, size_t limit = 20) {
    std::string text;
    for (size_t i = 0; i < lines.size() && i < limit; i++) text += lines[i] + "\n";
    if (lines.size() > limit) text += "... (" + std::to_string(lines.size()) + " in all)\n";
    return text;
}

// The options of every agent run here.
inline std::string agentOptions(const std::string& logDir, const std::string& more = "") {
    return "_no_java_version_check,quiet,logdir=" + logDir + (more.empty() ? std::string() : "," + more);
}

}  // namespace zortest
