// Part names of split sets, and byte-split pieces read as one file.
#include "engines/unzip/split_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace wyunzip {

// The last disk, or any number past it, is the archive itself; otherwise the extension after the
// last dot is dropped, unless that dot lies in a folder name, and replaced by z and the 1-based
// disk number, at least two digits wide. For example, "a/x.zip" with disk 0 of lastDisk 3 gives
// "a/x.z01", and disk 99 gives "a/x.z100".
std::string SplitPartName(const std::string& archive, std::uint32_t disk, std::uint32_t lastDisk) {
    if (disk >= lastDisk) return archive;
    std::size_t slash = archive.find_last_of('/');
    std::size_t dot = archive.find_last_of('.');
    std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                           ? archive
                           : archive.substr(0, dot);
    // Only the first letter of the extension is looked at, so "x.Zip" also gives the upper-case
    // ".Z" form.
    bool upper = dot != std::string::npos && dot + 1 < archive.size() && archive[dot + 1] == 'Z';
    char number[16];
    std::snprintf(number, sizeof number, "%02u", disk + 1);
    return stem + (upper ? ".Z" : ".z") + number;
}

bool HasSplitParts(const std::string& archive) {
    struct stat st{};
    // A lastDisk of 1 forces a name to be made for disk 0. The inequality keeps an archive named
    // like its own first part (e.g. "x.z01") from counting as a set.
    std::string first = SplitPartName(archive, 0, 1);
    return first != archive && ::stat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Where the digits of a piece's number start, or npos.
std::size_t PieceDigits(const std::string& path) {
    // The last '.' or '/' must be a dot followed by 3 to 9 characters, all digits: "a/x.zip.003"
    // gives 8.
    std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.' || path.size() - dot - 1 < 3 || path.size() - dot - 1 > 9)
        return std::string::npos;
    // Something before the number that is not just a folder or a dot.
    if (dot == 0 || path[dot - 1] == '/') return std::string::npos;
    for (std::size_t i = dot + 1; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9') return std::string::npos;
    return dot + 1;
}

}  // namespace

std::string ByteSplitFirstPart(const std::string& path) {
    std::size_t digits = PieceDigits(path);
    if (digits == std::string::npos) return {};
    // Keeps the width of the number: "x.zip.0042" gives "x.zip.0001".
    std::string first = path.substr(0, digits);
    first.append(path.size() - digits - 1, '0');
    return first + "1";
}

std::string ByteSplitPartName(const std::string& first, std::uint32_t index) {
    std::size_t digits = PieceDigits(first);
    if (digits == std::string::npos) return first;
    std::string number = std::to_string(static_cast<std::uint64_t>(index) + 1);
    const std::size_t width = first.size() - digits;
    // Numbers wider than the first piece's digits are not cut: index 999 of "x.001" gives
    // "x.1000".
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return first.substr(0, digits) + number;
}

int JoinedFile::Open(const std::string& name) {
    Close();
    auto addPiece = [this](const std::string& path) -> int {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return errno;
        if (S_ISDIR(st.st_mode)) return EISDIR;
        // Each piece starts where the pieces before it end, so a piece's start plus its size is
        // the next one's start.
        m_pieces.push_back(Piece{path, m_size, static_cast<std::uint64_t>(st.st_size)});
        m_size += static_cast<std::uint64_t>(st.st_size);
        return 0;
    };
    const std::string first = ByteSplitFirstPart(name);
    struct stat st{};
    if (!first.empty() && ::stat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        m_byteSplit = true;
        // A set ends at its first missing piece (bounded by the number's width).
        for (std::uint32_t i = 0; i < 1000000; ++i) {
            const std::string piece = ByteSplitPartName(first, i);
            if (::stat(piece.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                const std::string after = ByteSplitPartName(first, i + 1);
                // m_gap records whether the piece after the first missing one is there.
                m_gap = after != piece && ::stat(after.c_str(), &st) == 0;
                break;
            }
            (void)addPiece(piece);
        }
    } else if (int e = addPiece(name); e != 0) {
        return e;
    }
    if (!Select(0)) {
        // Fails when the first piece won't open. An errno of 0 is reported as EIO, so a failure is
        // never returned as success.
        const int e = errno ? errno : EIO;
        Close();
        return e;
    }
    return 0;
}

void JoinedFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_current = 0;
    m_pieces.clear();
    m_size = 0;
    m_byteSplit = false;
    m_gap = false;
}

bool JoinedFile::Select(std::size_t k) const {
    if (m_fd >= 0 && m_current == k) return true;
    if (k >= m_pieces.size()) return false;
    // The new descriptor is opened before the old one is closed, so a failed open leaves the
    // current piece still open.
    int fd = ::open(m_pieces[k].name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
    m_current = k;
    return true;
}

bool JoinedFile::MayContinue() const {
    if (!m_byteSplit) return false;
    if (m_gap || m_pieces.empty()) return true;
    // For example, pieces of 100, 100 and 40 bytes end the set, while 100 and 100 may have more
    // after them.
    return m_pieces.back().size == m_pieces.front().size;
}

std::size_t JoinedFile::ReadAt(std::uint64_t pos, void* buffer, std::size_t n) const {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    // The piece holding `pos`: pieces are few, a walk is enough.
    std::size_t k = 0;
    while (k < m_pieces.size() && pos >= m_pieces[k].start + m_pieces[k].size) ++k;
    while (done < n && k < m_pieces.size()) {
        const Piece& p = m_pieces[k];
        const std::uint64_t at = pos + done - p.start;
        if (at >= p.size) {
            ++k;
            continue;
        }
        // Each read stays within one piece. A short read only moves `at` forward, and the next
        // pass continues from there or moves on to the next piece.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, p.size - at));
        if (!Select(k)) break;
        ssize_t got = ::pread(m_fd, out + done, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace wyunzip
