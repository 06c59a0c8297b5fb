// libFuzzer target over the archive reader: the input is an archive file
// (kept in an anonymous memory file); its layout is checked as a probe
// archive's is, then every item is described and unpacked through a 1 KiB
// buffer, forward and then backward.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "instrumentation/ZipLayout.h"
#include "instrumentation/ZipReader.h"

namespace {

void unpack(ZipHandle* handle, i32 index) {
    char buffer[1024];
    // A small archive can inflate to a lot: stop after 64 pieces.
    for (int piece = 0; piece < 64; piece++) {
        if (unzipZipItem(handle, index, buffer, sizeof buffer) != ZR_MORE) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("archive", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    ZString reason;
    checkZipLayout(ZString(path.c_str()), &reason);
    const ZWString wide{ZString(path.c_str())};
    ZipHandle* handle = openZipArchive(wide.text, nullptr);
    if (handle != nullptr) {
        ZipEntryInfo info{};
        if (getZipItem(handle, -1, &info) == ZR_OK) {
            const i32 count = info.index < 32 ? info.index : 32;
            for (i32 i = 0; i < count; i++) {
                getZipItem(handle, i, &info);
                unpack(handle, i);
            }
            for (i32 i = count - 1; i >= 0; i -= 3) {
                unpack(handle, i);
                getZipItem(handle, i, &info);
            }
            getZipItem(handle, count, &info);
            unzipZipItem(handle, -1, nullptr, 0);
        }
        closeZipArchive(handle);
    }
    close(fd);
    return 0;
}
