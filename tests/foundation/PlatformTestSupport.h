/*
 * Gives tests a directory of their own on the real file system and converts between ZString and
 * the standard string types for comparisons. A ScratchDir creates its directory on construction,
 * hands out paths below it, and deletes the tree on destruction. The file helpers report no
 * failure; a test notices one through its own later checks.
 */
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/ZString.h"
#include "foundation/ZVector.h"

// A fresh directory below the temporary directory, removed with its content
// when the test ends.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/zor-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    // mkdtemp replaces the X's in place, hence the writable, terminated buffer. On failure path_
    // stays empty, which removeTree ignores.
    path_ = mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
  }
  ~ScratchDir() { removeTree(path_); }

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  static void writeFile(const std::string& path, const std::string& content) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      if (!content.empty() && write(fd, content.data(), content.size()) < 0) {
        // reported by the reading side of the test
      }
      close(fd);
    }
  }

  static void removeTree(const std::string& path) {
    if (path.empty()) {
      return;
    }
    struct stat st;
    // lstat, so that a link is unlinked itself and its target outside the tree stays.
    if (lstat(path.c_str(), &st) != 0) {
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      // A test may have taken away its own access; without it the entries could not be listed or
      // removed.
      chmod(path.c_str(), 0700);
      if (DIR* d = opendir(path.c_str())) {
        while (struct dirent* e = readdir(d)) {
          if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            removeTree(path + "/" + e->d_name);
          }
        }
        closedir(d);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }

 private:
  std::string path_;
};

inline ZString zs(const std::string& text) {
  return ZString(text.c_str());
}

inline std::string str(const ZString& text) {
  return std::string(text.text, static_cast<size_t>(text.length));
}

inline std::vector<std::string> strings(const ZVector<ZString>& v) {
  std::vector<std::string> out;
  for (int i = 0; i < v.size; i++) {
    out.push_back(str(v.get(i)));
  }
  return out;
}
