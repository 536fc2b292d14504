// POSIX file callbacks and the data block checksum shared by the cabinet
// reader and writer.
#include "engines/cab/cab_common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int PosixOpen(const char* path, int flags, int mode) {
    // A file created for writing never goes through a link planted at its name.
    if (flags & (O_WRONLY | O_RDWR)) flags |= O_NOFOLLOW;
    int h;
    do h = ::open(path, flags | O_CLOEXEC, mode);
    while (h < 0 && errno == EINTR);
    return h;
}

long long PosixRead(int h, void* buf, std::size_t n) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(h, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += std::size_t(r);
    }
    return static_cast<long long>(done);
}

long long PosixWrite(int h, const void* buf, std::size_t n) {
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(h, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        done += std::size_t(r);
    }
    return static_cast<long long>(done);
}

int PosixClose(int h) { return ::close(h); }

long long PosixSeek(int h, long long offset, int whence) {
    return static_cast<long long>(::lseek(h, static_cast<off_t>(offset), whence));
}

int PosixRemove(const char* path) { return ::unlink(path); }

bool PosixTemp(const char* folder, char* out, std::size_t outSize) {
    std::string_view base = (folder && *folder) ? std::string_view(folder) : std::string_view(".");
    std::string t(base);
    t.append(base.back() == '/' ? "" : "/").append(".cab-spool-XXXXXX");
    if (t.size() + 1 > outSize) return false;
    std::strcpy(out, t.c_str());
    int h = ::mkostemp(out, O_CLOEXEC);
    if (h < 0) return false;
    ::close(h);
    return true;
}

}  // namespace

const WYCAB_FILEOPS& WY_CabPosixFileOps() {
    static const WYCAB_FILEOPS ops{PosixOpen, PosixRead, PosixWrite, PosixClose,
                                   PosixSeek, PosixRemove, PosixTemp};
    return ops;
}

namespace wycab {

std::uint32_t Checksum(const unsigned char* data, std::size_t n, std::uint32_t seed) {
    std::uint32_t sum = seed;
    std::size_t words = n / 4;
    for (std::size_t i = 0; i < words; ++i, data += 4) sum ^= Get32(data);
    std::uint32_t tail = 0;
    switch (n % 4) {
    case 3: tail |= std::uint32_t(*data++) << 16; [[fallthrough]];
    case 2: tail |= std::uint32_t(*data++) << 8; [[fallthrough]];
    case 1: tail |= *data; break;
    default: break;
    }
    return sum ^ tail;
}

}  // namespace wycab
