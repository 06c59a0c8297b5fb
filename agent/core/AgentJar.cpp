#include "core/AgentJar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/AgentLog.h"
#include "foundation/FileUtils.h"
#include "foundation/InterProcessMutex.h"
#include "foundation/SocketUtils.h"
#include "foundation/WinEnv.h"
#include "resources/RuntimeResources.h"
#include "state/JavaGlobals.h"
#include "state/Options.h"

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

    // The step and its path, then the system's text when there is a code.
    ZString text() const {
        ZString line = step + " " + path;
        if (error != 0) line = line + ": " + formatWindowsError(error);
        return line;
    }
};

// The start fails with the text users know; the log adds the system's reason.
void cannotStart(const char* what, const ZString& path, const Failure& failure) {
    logMessage(ZString(what) + path + kStartupOptionsHelp, stderr);
    if (failure.step.length > 0) {
        logMessage(ZString("error: ") + failure.text());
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

// What the per-user directory turned out to be.
enum class DirectoryState {
    Private,   // a directory of this user that nobody else can write
    Refused,   // something stands at its name that is not ours to use
    Unusable,  // it could not be created at all
};

// Makes sure dir is a directory of this user that nobody else can write:
// created with 0700 when absent; a symbolic link, another owner or anything
// but a directory is refused (the reason in failure); rights beyond the
// owner's are taken away.
DirectoryState preparePrivateDirectory(const ZString& dir, Failure& failure) {
    if (mkdir(dir.text, 0700) != 0 && errno != EEXIST) {
        failure.note("cannot create directory", dir, errno);
        return DirectoryState::Unusable;
    }
    int fd = openNoBlock(dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        // ELOOP or ENOTDIR: a symbolic link, a file, a FIFO, a device.
        const int error = errno;
        struct stat st;
        if (error == ELOOP || error == ENOTDIR) {
            const bool link = lstat(dir.text, &st) == 0 && S_ISLNK(st.st_mode);
            failure.note(link ? "a symbolic link:" : "not a directory:", dir, 0);
        } else {
            failure.note("cannot open directory", dir, error);
        }
        return DirectoryState::Refused;
    }
    struct stat st;
    DirectoryState state = DirectoryState::Private;
    if (fstat(fd, &st) != 0) {
        failure.note("cannot read the owner of", dir, errno);
        state = DirectoryState::Refused;
    } else if (st.st_uid != geteuid()) {
        failure.note("owned by another user:", dir, 0);
        state = DirectoryState::Refused;
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
        failure.note("cannot restrict the rights of", dir, errno);
        state = DirectoryState::Refused;
    }
    close(fd);
    return state;
}

// The private directories made for one start, removed with their archive
// when the process exits (the JVM keeps the archive open while it runs).
// Never destroyed.
ZVector<ZString>& startDirectories() {
    static ZVector<ZString>* dirs = new ZVector<ZString>();
    return *dirs;
}

void removeStartDirectories() {
    ZVector<ZString>& dirs = startDirectories();
    for (i32 i = 0; i < dirs.size; i++) {
        unlink(joinPath(dirs.get(i), kAgentJarName).text);
        rmdir(dirs.get(i).text);
    }
}

// A directory of this start alone, beside the refused one: made by mkdtemp
// (mode 0700, a name nobody else can have taken); empty on failure.
ZString makeStartDirectory(const ZString& refused, Failure& failure) {
    ZString dir = refused + "-XXXXXX";
    if (mkdtemp(dir.text) == nullptr) {
        failure.note("cannot create directory", dir, errno);
        return ZString();
    }
    if (startDirectories().size == 0) atexit(removeStartDirectories);
    startDirectories().add(dir);
    return dir;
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

ZString agentJarUserDirectory() {
    ZString name("zorvane-");
    name.append(static_cast<long long>(geteuid()));
    return ourOptions.getTmpPath(name);
}

ZString agentJarDirectory() { return joinPath(agentJarUserDirectory(), AgentJarFile::digest); }

ZString extractAgentJar() {
    ZString agentCp = ourOptions.getInternalString("_agent_cp");
    if (agentCp.length > 0) return agentCp;

    ZVector<unsigned char> jar = assembleAgentJar();
    InterProcessMutex mutex("Global\\ZORVANE MUTEX6 G");
    InterProcessMutexGuard held(&mutex);

    // The user's directory, then the directory of this archive in it.
    ZString dir = agentJarUserDirectory();
    ZString path = joinPath(agentJarDirectory(), kAgentJarName);
    ZString result;
    Failure failure;
    DirectoryState state = preparePrivateDirectory(dir, failure);
    if (state == DirectoryState::Private) {
        dir = agentJarDirectory();
        state = preparePrivateDirectory(dir, failure);
    }
    if (state == DirectoryState::Refused) {
        // Someone planted the name (another user, a link): this start goes
        // on in a directory of its own instead.
        const ZString reason = failure.text();
        failure = Failure();
        const ZString own = makeStartDirectory(dir, failure);
        if (own.length > 0) {
            logMessage(ZString("warning: the runtime archive's directory is refused (") + reason +
                       "); this start uses the private directory " + own);
            dir = own;
            path = joinPath(dir, kAgentJarName);
            state = DirectoryState::Private;
        }
    }
    if (state != DirectoryState::Private) {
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
