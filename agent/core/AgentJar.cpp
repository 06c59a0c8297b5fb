#include "core/AgentJar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/JavaGlobals.h"
#include "core/Options.h"
#include "foundation/AgentLog.h"
#include "foundation/FileUtils.h"
#include "foundation/InterProcessMutex.h"
#include "foundation/SocketUtils.h"
#include "foundation/WinEnv.h"
#include "resources/RuntimeResources.h"

namespace {

const char* const kStartupOptionsHelp =
    "; to set alternate location for the file, use startup option 'tmpdir=<directory>'. To learn how to specify a "
    "startup option, read https://www.zorvane.com/docs/java/help/startup_options.jsp";

// Why a step failed: what was done, on which path, and the system's text.
struct Failure {
    ZString step;
    ZString path;
    int error = 0;

    bool note(const char* what, const ZString& where, int code) {
        step = ZString(what);
        path = where;
        error = code;
        return false;
    }
};

// The start fails with the text users know; the log adds the system's reason.
void cannotStart(const char* what, const ZString& path, const Failure& failure) {
    logMessage(ZString(what) + path + kStartupOptionsHelp, stderr);
    if (failure.step.length > 0) {
        logMessage(ZString("error: ") + failure.step + " " + failure.path + ": " + formatWindowsError(failure.error));
    }
}

// Opens without blocking (a FIFO planted at the path would otherwise hold
// the start, and the machine-wide lock with it) and without following a
// link; -1 with errno.
int openNoBlock(const ZString& path, int flags) {
    int fd;
    do {
        fd = open(path.text, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes sure dir is a directory of this user that nobody else can write:
// created with 0700 when absent; a symbolic link, another owner or anything
// but a directory is refused; rights beyond the owner's are taken away.
bool preparePrivateDirectory(const ZString& dir, Failure& failure) {
    if (mkdir(dir.text, 0700) != 0 && errno != EEXIST) return failure.note("cannot create directory", dir, errno);
    int fd = openNoBlock(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return failure.note("cannot open directory", dir, errno);
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
    if (!ok) failure.note("not a private directory of this user:", dir, EPERM);
    if (ok && (st.st_mode & 077) != 0) {
        ok = fchmod(fd, 0700) == 0;
        if (!ok) failure.note("cannot restrict the rights of", dir, errno);
    }
    close(fd);
    return ok;
}

// An archive found at the path is compared whole; it is far smaller.
constexpr i64 kArchiveReadLimit = i64{256} << 20;

// Reads the whole file at path when it is a regular file of this user; a
// symbolic link, a FIFO or another special file, a foreign or an oversized
// file reads as absent (and is logged).
bool readOwnFile(const ZString& path, ZVector<unsigned char>& content) {
    const ReadRules rules{"runtime archive", kArchiveReadLimit, false, true};
    return readRegularFile(path, rules, &content) == ReadOutcome::Read;
}

bool sameBytes(const ZVector<unsigned char>& a, const ZVector<unsigned char>& b) {
    return a.size == b.size && (a.size == 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.size)) == 0);
}

// Writes the archive to a fresh temporary file in the jar's directory and
// renames it over path.
bool writeJar(const ZString& dir, const ZString& path, const ZVector<unsigned char>& jar, Failure& failure) {
    ZString temp = joinPath(dir, ZString(kAgentJarName) + ".XXXXXX");
    int fd = mkstemp(temp.text);
    if (fd < 0) return failure.note("cannot create", temp, errno);
    int written = fchmod(fd, 0644) == 0 ? writeFully(fd, jar.data, jar.size) : errno;
    if (written == 0 && fsync(fd) != 0) written = errno;
    if (close(fd) != 0 && written == 0) written = errno;
    if (written == 0 && rename(temp.text, path.text) != 0) written = errno;
    if (written == 0) return true;
    unlink(temp.text);
    return failure.note("cannot write", path, written);
}

}  // namespace

ZVector<unsigned char> assembleAgentJar() {
    ZVector<unsigned char> jar(AgentJarFile::pieceCount * AgentJarFile::pieceSize);
    for (i32 i = 0; i < AgentJarFile::pieceCount; ++i) {
        const unsigned char* piece = AgentJarFile::pieces[i];
        for (i32 k = 0; k < AgentJarFile::pieceSizes[i]; ++k) jar.add(piece[k]);
    }
    return jar;
}

ZString agentJarDirectory() {
    ZString name("zorvane-");
    name.append(static_cast<long long>(geteuid()));
    return ourOptions.getTmpPath(name);
}

ZString extractAgentJar() {
    ZString agentCp = ourOptions.getInternalString("_agent_cp");
    if (agentCp.length > 0) return agentCp;

    ZVector<unsigned char> jar = assembleAgentJar();
    InterProcessMutex mutex("Global\\ZORVANE MUTEX6 G");
    InterProcessMutexGuard held(&mutex);

    ZString dir = agentJarDirectory();
    ZString path = joinPath(dir, kAgentJarName);
    ZString result;
    Failure failure;
    if (!preparePrivateDirectory(dir, failure)) {
        cannotStart("Cannot start: failed to create jar file: ", path, failure);
    } else {
        ZVector<unsigned char> existing;
        bool reuse = false;
        if (readOwnFile(path, existing)) {
            if (sameBytes(existing, jar)) {
                logMessage(ZString("Reusing existing jar file: ") + path);
                reuse = true;
            } else if (ourOptions.hasInternalOption("_skip_callback_jar_verification")) {
                logMessage(ZString("_skip_callback_jar_verification specified, using provided jar file: ") + path);
                reuse = true;
            } else {
                logMessage(ZString("Jar file exists but has wrong size or content: ") + path);
            }
        }
        if (reuse) {
            result = path;
        } else if (!writeJar(dir, path, jar, failure)) {
            cannotStart("Cannot start: failed to create jar file: ", path, failure);
        } else {
            logMessage(ZString("Jar file created: ") + path);
            int fd = openNoBlock(path, O_RDONLY);
            struct stat st;
            if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
                close(fd);
                fd = -1;
                errno = EINVAL;
            }
            if (fd < 0) {
                failure.note("cannot open", path, errno);
                cannotStart("Cannot start: failed to open file for reading: ", path, failure);
            } else {
                close(fd);
                result = path;
            }
        }
    }
    return result;
}
