// Another process of the same user that hammers the files a JVM writes
// below a directory: over and over, every file that the JVM has open below
// the directory (reached through /proc/<pid>/fd, as its own unnamed files
// can only be) and every file in the directory is truncated, to nothing and
// to half its length by turns. Files named *.snap (finished snapshots) are
// left alone. Runs until SIGTERM, then prints "truncations=<n>".
//
// usage: snapshot_file_racer PID DIR
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

volatile sig_atomic_t stop = 0;

void onTerm(int) { stop = 1; }

bool finished(const std::string& name) { return name.size() > 5 && name.compare(name.size() - 5, 5, ".snap") == 0; }

long truncations = 0;
bool toHalf = false;

// noFollow: O_NOFOLLOW for names in the directory (a /proc fd entry must be
// followed to reach its file).
void truncateOpen(const std::string& path, int noFollow) {
  const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | noFollow);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    toHalf = !toHalf;
    if (ftruncate(fd, toHalf ? st.st_size / 2 : 0) == 0) truncations++;
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PID DIR\n", argv[0]);
    return 2;
  }
  const std::string fdDir = std::string("/proc/") + argv[1] + "/fd";
  const std::string dir = argv[2];
  signal(SIGTERM, onTerm);
  while (stop == 0) {
    if (DIR* fds = opendir(fdDir.c_str())) {
      while (dirent* e = readdir(fds)) {
        const std::string link = fdDir + "/" + e->d_name;
        char target[4096];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        const std::string name = target;
        // An unnamed file reads "<dir>/#<inode> (deleted)".
        if (name.rfind(dir + "/", 0) == 0 && !finished(name)) truncateOpen(link, 0);
      }
      closedir(fds);
    }
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && !finished(name)) truncateOpen(dir + "/" + name, O_NOFOLLOW);
      }
      closedir(d);
    }
  }
  std::printf("truncations=%ld\n", truncations);
  return 0;
}
