// Owner and bitness of processes: the ELF class of executables, and the
// owner of the test's own process and of one that is gone.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/ProcessInfo.h"
#include "foundation/WinProcess.h"

namespace {

std::string scratchFile(const std::string& name, const std::string& bytes) {
  std::string path = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/zor-ptype-" +
                     std::to_string(getpid()) + "-" + name;
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

pid_t endedPid() {
  pid_t pid = fork();
  // _exit ends the child without running the exit handlers or the remaining tests it inherited
  // from the parent.
  if (pid == 0) _exit(0);
  // Reaping the child frees its pid; until then a zombie would still hold it.
  waitpid(pid, nullptr, 0);
  return pid;
}

TEST(ProcessType, ElfClassOfTheExecutable) {
  // The byte after the four magic bytes gives the class, 1 for 32-bit and 2 for 64-bit; other
  // content gives -3. The literal is split after \x7f because the E would otherwise be read as
  // another hex digit.
  struct Case {
    const char* name;
    std::string bytes;
    i32 type;
  } cases[] = {
      {"elf32", std::string("\x7f" "ELF\x01\x01\x01", 7), 32},
      {"elf64", std::string("\x7f" "ELF\x02\x01\x01", 7), 64},
      {"badclass", std::string("\x7f" "ELF\x03", 5), -3},
      {"short", std::string("\x7f" "EL", 3), -3},
      {"script", "#!/bin/sh\n", -3},
      {"empty", "", -3},
  };
  for (const Case& c : cases) {
    std::string path = scratchFile(c.name, c.bytes);
    EXPECT_EQ(processTypeOfExecutable(ZString(path.c_str())), c.type) << c.name;
    unlink(path.c_str());
  }
  // A file that can't be opened gives -2, apart from the -3 for one that is no usable ELF file.
  EXPECT_EQ(processTypeOfExecutable(ZString("/nonexistent/zor")), -2);
}

TEST(ProcessType, OfProcesses) {
  // Holds only when the test itself is built as a 64-bit program.
  EXPECT_EQ(getProcessType(static_cast<u32>(getpid())), 64);
  EXPECT_EQ(getProcessType(static_cast<u32>(endedPid())), -2);
  EXPECT_EQ(getProcessType(0), -2);
  EXPECT_EQ(getProcessType(0xfffffff0u), -2);
}

TEST(ProcessOwner, OwnProcessAndAGoneOne) {
  EXPECT_EQ(std::string(getProcessOwnerName(getpid()).text), std::string(getUserName().text));
  EXPECT_GT(getProcessOwnerName(getpid()).length, 0);
  EXPECT_EQ(getProcessOwnerName(endedPid()).length, 0);
  EXPECT_EQ(getProcessOwnerName(0).length, 0);
  EXPECT_EQ(getProcessOwnerName(-1).length, 0);
}

}  // namespace
