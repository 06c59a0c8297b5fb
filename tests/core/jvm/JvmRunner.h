#pragma once

// Test support for the tests that start a real JVM with the agent: runs a
// process with a time limit and captures its output, finds the agent log,
// and knows where the build put the agent and the test programs.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zortest {

inline std::string envOr(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != 0 ? std::string(value) : fallback;
}

inline std::string agentPath() { return envOr("ZOR_AGENT", std::string(ZOR_TEST_BINARY_DIR) + "/libzoragent.so"); }
inline std::string javaHome() { return envOr("JAVA_HOME", ZOR_TEST_JAVA_HOME); }
inline std::string javaExe() { return javaHome() + "/bin/java"; }
inline std::string jcmdExe() { return javaHome() + "/bin/jcmd"; }
inline std::string programsClassPath() {
    return envOr("ZOR_BINARY_DIR", ZOR_TEST_BINARY_DIR) + "/java/zor_test_programs";
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The names in a directory, "." and ".." left out, sorted.
inline std::vector<std::string> namesIn(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory below the test temporary directory, removed at the end.
class TempDir {
  public:
    TempDir() {
        std::string base = envOr("TMPDIR", "/tmp");
        std::string pattern = base + "/zorjvm.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = buf.data();
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// The single agent log file in dir ("<session>-<pid>.log"); empty text when
// there is none.
inline std::string agentLog(const std::string& dir) {
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) found = dir + "/" + name;
        }
        closedir(d);
    }
    return found.empty() ? std::string() : readText(found);
}

// The texts appear in this order in text (each after the previous one).
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        size_t found = text.find(part, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "missing (in order): \"" << part << "\"\n--- text ---\n" << text;
        }
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

// How long a child of these tests may run before it counts as hung: far
// beyond what any of them takes on a quiet machine, so that a loaded machine,
// where they take several times longer, is never why a test fails.
inline constexpr int kHungSeconds = 600;

struct RunResult {
    int exitCode = -1;  // the exit status, or 128 + signal
    std::string out;
    std::string err;
    bool timedOut = false;
    long maxRssKb = 0;  // the peak resident size of the process
};

// A child process with its standard output and error read into memory.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
          const std::vector<std::string>& unset = {}, const std::string& shellPrefix = "") {
        int outPipe[2];
        int errPipe[2];
        if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe failed");
        pid = fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            close(outPipe[0]);
            close(errPipe[0]);
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0) dup2(devnull, 0);
            for (const auto& name : unset) unsetenv(name.c_str());
            for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            std::vector<std::string> all;
            if (!shellPrefix.empty()) {
                std::string command = shellPrefix + " exec";
                for (const auto& a : argv) command += " '" + a + "'";
                all = {"/bin/sh", "-c", command};
            } else {
                all = argv;
            }
            for (auto& a : all) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(outPipe[1]);
        close(errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
    }
    ~Child() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            wait(30);
        }
        if (outFd >= 0) close(outFd);
        if (errFd >= 0) close(errFd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads what is there; with a pattern, waits (up to seconds) until the
    // standard output holds it. True when it did.
    bool waitForOutput(const std::string& pattern, int seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!contains(result.out, pattern)) {
            if (std::chrono::steady_clock::now() > end) return false;
            if (!pump(100)) return contains(result.out, pattern);
        }
        return true;
    }

    // Reads what the process has written so far, without waiting.
    void readAvailable() {
        for (;;) {
            pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
            if (poll(fds, 2, 0) <= 0) return;
            const size_t before = result.out.size() + result.err.size();
            readInto(fds[0], outFd, result.out);
            readInto(fds[1], errFd, result.err);
            if (result.out.size() + result.err.size() == before) return;
        }
    }

    // Waits for the end (killing the process after seconds, after calling
    // beforeKill with its pid when given) and returns the result.
    RunResult wait(int seconds, const std::function<void(pid_t)>& beforeKill = {}) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!reaped) {
            pump(50);
            int status = 0;
            struct rusage usage {};
            pid_t r = wait4(pid, &status, WNOHANG, &usage);
            if (r == pid) {
                reaped = true;
                result.maxRssKb = usage.ru_maxrss;
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (!result.timedOut && std::chrono::steady_clock::now() > end) {
                result.timedOut = true;
                if (beforeKill) beforeKill(pid);
                kill(pid, SIGKILL);
            }
        }
        while (pump(0)) {
        }
        return result;
    }

    pid_t pid = -1;
    RunResult result;

  private:
    // One round of reading; false when both streams are at their end.
    bool pump(int timeoutMs) {
        pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int open = 0;
        for (auto& f : fds) {
            if (f.fd >= 0) ++open;
        }
        if (open == 0) {
            if (timeoutMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return false;
        }
        if (poll(fds, 2, timeoutMs) <= 0) return true;
        readInto(fds[0], outFd, result.out);
        readInto(fds[1], errFd, result.err);
        return outFd >= 0 || errFd >= 0;
    }
    static void readInto(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
        char buf[8192];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            close(fd);
            fd = -1;
        }
    }

    int outFd = -1;
    int errFd = -1;
    bool reaped = false;
};

// The attach of jcmd and of the Attach API waits as long as a child may run
// for the JVM's attach listener (by itself ten seconds, which a loaded machine
// can take to start the listener).
inline std::string attachTimeoutProperty() {
    return "-Dsun.tools.attach.attachTimeout=" + std::to_string(kHungSeconds * 1000);
}

// jcmd with that wait: the JVM pid, then the command and its arguments.
inline std::vector<std::string> jcmd(const std::string& pid, const std::vector<std::string>& command) {
    std::vector<std::string> argv{jcmdExe(), "-J" + attachTimeoutProperty(), pid};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

inline RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
                     int seconds = kHungSeconds, const std::string& shellPrefix = "") {
    Child child(argv, env, {"ZOR_STARTUP_OPTIONS_PRE", "ZOR_STARTUP_OPTIONS_POST", "JAVA_TOOL_OPTIONS"},
                shellPrefix);
    return child.wait(seconds);
}

// The threads of a JVM that does not end, for the report of a test that
// gives up on it: jcmd Thread.print, then the serviceability agent's mixed
// Java and native stacks (which also reach a JVM stuck at a safepoint), each
// with a time limit of its own.
inline std::string threadDumpOf(pid_t pid) {
    const std::string id = std::to_string(pid);
    RunResult jcmd = run({javaHome() + "/bin/jcmd", id, "Thread.print"}, {}, 30);
    RunResult sa = run({javaHome() + "/bin/jhsdb", "jstack", "--mixed", "--pid", id}, {}, 180);
    return "=== jcmd " + id + " Thread.print\n" + jcmd.out + jcmd.err + "\n=== jhsdb jstack --mixed --pid " + id +
           "\n" + sa.out + sa.err;
}

// The Waiter program prints "round N" after each of its rounds (a thread
// started, an exception thrown and caught): waits until it has done more
// rounds after all that it printed so far.
inline bool waitForWaiterRounds(Child& waiter, int more) {
    waiter.readAvailable();
    const std::string& out = waiter.result.out;
    const size_t at = out.rfind("\nround ");
    const long last = at == std::string::npos ? 0 : std::strtol(out.c_str() + at + 7, nullptr, 10);
    return waiter.waitForOutput("\nround " + std::to_string(last + more) + "\n", kHungSeconds);
}

// The JVM option that the runtime's table stream client needs.
inline constexpr const char* kAddOpens = "--add-opens=java.base/sun.nio.ch=ALL-UNNAMED";

// The "key=value" lines of a program's output (a repeated key keeps its last value).
inline std::map<std::string, std::string> factsOf(const std::string& out) {
    std::map<std::string, std::string> facts;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0 && line.find(' ') > eq) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

inline std::string fact(const std::map<std::string, std::string>& facts, const std::string& key) {
    auto it = facts.find(key);
    return it == facts.end() ? "<missing " + key + ">" : it->second;
}

// "-agentpath:<agent>=<options>"
inline std::string agentArg(const std::string& options) {
    return "-agentpath:" + agentPath() + (options.empty() ? std::string() : "=" + options);
}

// The number of a fact, or -1e300 when there is none.
inline double number(const std::map<std::string, std::string>& facts, const std::string& key) {
    auto it = facts.find(key);
    return it == facts.end() ? -1e300 : std::strtod(it->second.c_str(), nullptr);
}

}  // namespace zortest
