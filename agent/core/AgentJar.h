#pragma once

#include "foundation/Types.h"
#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// The agent's Java runtime travels inside the library as one jar (the
// runtime archive). At start-up it is written once per user, machine and
// archive to "zor203104091517.jar" and reused while it is byte-for-byte
// identical.
//
// The file lives in a directory of its own below the temporary directory
// (the option tmpdir, else the system one), "zorvane-<uid>", created with
// mode 0700 and used only when it is a real directory owned by this user:
// another user cannot plant or swap the jar that this JVM puts on its boot
// class path. Inside it, each archive has a directory named by its digest,
// checked the same way: a library with another runtime (another build) never
// replaces the file that a JVM of this one checked and is about to open (it
// would load Callback classes that do not fit its library). When something
// else stands at one of these names (a directory of another user, a symbolic
// link, a file), the start goes on in a directory made for it alone beside
// it ("zorvane-<uid>-XXXXXX", mkdtemp, 0700), with a warning in the log;
// that directory and its jar are removed when the process exits. The jar
// itself is opened without following symbolic links and written to a
// temporary name that is renamed into place, so a JVM never sees a
// half-written file.

inline constexpr const char* kAgentJarName = "zor203104091517.jar";

// The archive bytes, assembled from the library's pieces.
ZVector<unsigned char> assembleAgentJar();

// The directory of this user's archives ("<temporary directory>/zorvane-<uid>").
ZString agentJarUserDirectory();

// The directory that holds this library's jar ("<user directory>/<digest>").
ZString agentJarDirectory();

// The path of the runtime archive, or an empty text on failure (the start
// then fails with code 8). With the internal option "_agent_cp" its value
// is returned unchanged.
ZString extractAgentJar();
