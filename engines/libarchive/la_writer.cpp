// The writing layer over libarchive's 7z and tar writers.
#include "engines/libarchive/la_writer.h"
#include "platform/utf8_locale.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

namespace lawriter {

namespace {

// The program's levels 0 to 3 index each of the tables below; Open clamps any higher level to 3
// before indexing.
constexpr unsigned kLevels = 4;
// A null entry makes Open choose 7z's store method instead of LZMA2 with a level.
constexpr const char* kSevenZipLevel[kLevels] = {nullptr, "1", "5", "9"};
constexpr const char* kXzLevel[kLevels] = {"0", "1", "6", "9"};
constexpr int kZstdLevel[kLevels] = {1, 3, 9, 19};
constexpr const char* kBzip2Level[kLevels] = {"1", "3", "6", "9"};
// Both cores of a small machine; more only costs memory.
constexpr const char* kThreads = "2";

// The strict '>' means a name that is only the suffix, such as ".7z", has no stem and does not
// match.
bool EndsWith(const std::string& s, const char* suffix) {
    const std::string t(suffix);
    return s.size() > t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

Kind KindForName(const std::string& path) {
    // Only the part after the last '/' or '\\' is matched, lowercased, so "dir.7z/A.TAR.XZ" gives
    // TarXz while "a.7z.bak" gives None.
    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (EndsWith(name, ".7z")) return Kind::SevenZip;
    if (EndsWith(name, ".tar.xz") || EndsWith(name, ".txz")) return Kind::TarXz;
    if (EndsWith(name, ".tar.zst") || EndsWith(name, ".tzst")) return Kind::TarZst;
    if (EndsWith(name, ".tar.bz2") || EndsWith(name, ".tbz2") || EndsWith(name, ".tbz")) return Kind::TarBz2;
    return Kind::None;
}

Writer::Writer() = default;

// Each resource is released only if still held: Close frees m_a and sets it to null, and ZstdClose
// closes m_fd and sets it to -1.
Writer::~Writer() {
    if (m_a) archive_write_free(m_a);
    if (m_zstd) ZSTD_freeCCtx(m_zstd);
    if (m_fd >= 0) ::close(m_fd);
}

// Feeds `data` to the zstd context and writes each output buffer to m_fd. It loops until the
// mode's goal is met: with ZSTD_e_continue until all input is consumed, with ZSTD_e_end until the
// context reports 0 left to flush, which also writes the frame's end and its checksum.
bool Writer::ZstdFlush(int mode, const void* data, std::size_t size) {
    std::vector<unsigned char> out(ZSTD_CStreamOutSize());
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
        ZSTD_outBuffer o{out.data(), out.size(), 0};
        const std::size_t left = ZSTD_compressStream2(m_zstd, &o, &in, static_cast<ZSTD_EndDirective>(mode));
        if (ZSTD_isError(left)) return false;
        std::size_t done = 0;
        while (done < o.pos) {
            // A write may take only part of the buffer, so the rest is written again; an
            // interrupted call is repeated, and a write of zero bytes counts as failure.
            ssize_t w = ::write(m_fd, out.data() + done, o.pos - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += static_cast<std::size_t>(w);
        }
        // Under ZSTD_e_continue the context may still hold compressed bytes after taking all
        // input; the ZSTD_e_end pass in ZstdClose writes them out.
        if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return true;
    }
}

// libarchive hands the tar's bytes here; it is told that the whole size was written, or gets -1
// with an error text that Fail then picks up through archive_error_string.
la_ssize_t Writer::ZstdWrite(struct archive* a, void* self, const void* data, size_t size) {
    auto* w = static_cast<Writer*>(self);
    if (!w->ZstdFlush(ZSTD_e_continue, data, size)) {
        archive_set_error(a, EIO, "zstd compression or writing failed");
        return -1;
    }
    return static_cast<la_ssize_t>(size);
}

// Ends the zstd frame and closes the file; a failed close is reported as a failure just like a
// failed flush, and m_fd is reset either way.
int Writer::ZstdClose(struct archive* a, void* self) {
    auto* w = static_cast<Writer*>(self);
    bool ok = w->ZstdFlush(ZSTD_e_end, nullptr, 0);
    if (::close(w->m_fd) != 0) ok = false;
    w->m_fd = -1;
    if (ok) return ARCHIVE_OK;
    archive_set_error(a, EIO, "zstd compression or writing failed");
    return ARCHIVE_FATAL;
}

// Keeps libarchive's error text when there is one and marks the writer failed, so Entry and Write
// refuse further calls; returns false for the caller to pass on.
bool Writer::Fail() {
    const char* text = m_a ? archive_error_string(m_a) : nullptr;
    m_message = text ? text : "write failed";
    m_failed = true;
    return false;
}

// A writer opens only once: a call while m_a is set, or one with Kind::None, returns false without
// touching the file.
bool Writer::Open(const std::string& path, Kind kind, unsigned level) {
    if (m_a || kind == Kind::None) return false;
    // Levels above 3 use the best preset; for example, level 7 maps to index 3.
    level = std::min(level, kLevels - 1);
    CWYUtf8Locale utf8;
    m_a = archive_write_new();
    if (!m_a) return Fail();
    int r = ARCHIVE_OK;
    if (kind == Kind::SevenZip) {
        r = archive_write_set_format_7zip(m_a);
        if (r == ARCHIVE_OK) {
            if (kSevenZipLevel[level]) {
                r = archive_write_set_format_option(m_a, "7zip", "compression", "lzma2");
                if (r == ARCHIVE_OK)
                    r = archive_write_set_format_option(m_a, "7zip", "compression-level", kSevenZipLevel[level]);
            } else {
                r = archive_write_set_format_option(m_a, "7zip", "compression", "store");
            }
        }
    } else {
        // pax keeps long names, large sizes and UTF-8 names without limits.
        r = archive_write_set_format_pax_restricted(m_a);
        const char* filter = nullptr;
        const char* value = nullptr;
        if (r == ARCHIVE_OK) {
            switch (kind) {
            case Kind::TarXz:
                r = archive_write_add_filter_xz(m_a);
                filter = "xz";
                value = kXzLevel[level];
                break;
            // TarZst adds no libarchive filter, because the tar goes out through ZstdWrite; filter
            // stays null, so no filter option is set below.
            case Kind::TarZst:
                break;
            default:
                r = archive_write_add_filter_bzip2(m_a);
                filter = "bzip2";
                value = kBzip2Level[level];
                break;
            }
        }
        if (r == ARCHIVE_OK && filter) r = archive_write_set_filter_option(m_a, filter, "compression-level", value);
        // Threads are a wish: a library built without them still writes.
        if (r == ARCHIVE_OK && kind == Kind::TarXz)
            (void)archive_write_set_filter_option(m_a, filter, "threads", kThreads);
        // The compressed stream ends where the data ends, without padding.
        if (r == ARCHIVE_OK) r = archive_write_set_bytes_in_last_block(m_a, 1);
    }
    // For zstd, libarchive gets write and close callbacks instead of a file name and never opens
    // `path` itself.
    if (r == ARCHIVE_OK && kind == Kind::TarZst) {
        m_zstd = ZSTD_createCCtx();
        if (!m_zstd) return Fail();
        // The parameter results are not checked here; only creating the context, opening the file
        // and opening the archive can fail this branch.
        ZSTD_CCtx_setParameter(m_zstd, ZSTD_c_compressionLevel, kZstdLevel[level]);
        ZSTD_CCtx_setParameter(m_zstd, ZSTD_c_checksumFlag, 1);
        // Threads are a wish: a library built without them still writes.
        (void)ZSTD_CCtx_setParameter(m_zstd, ZSTD_c_nbWorkers, 2);
        // The 0666 permissions are narrowed by the process umask.
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0) return Fail();
        r = archive_write_open(m_a, this, nullptr, &Writer::ZstdWrite, &Writer::ZstdClose);
        return r == ARCHIVE_OK ? true : Fail();
    }
    if (r == ARCHIVE_OK) r = archive_write_open_filename(m_a, path.c_str());
    return r == ARCHIVE_OK ? true : Fail();
}

// Builds a temporary entry and lets `more` add the fields of its kind before the header is
// written; the entry is freed whatever the result, and ARCHIVE_WARN still counts as success.
bool Writer::Entry(const std::string& name, unsigned type, std::uint32_t perm, std::int64_t mtime,
                   const std::function<void(struct archive_entry*)>& more) {
    if (!m_a || m_failed) return false;
    CWYUtf8Locale utf8;
    struct archive_entry* e = archive_entry_new();
    if (!e) return Fail();
    archive_entry_set_pathname_utf8(e, name.c_str());
    archive_entry_set_filetype(e, type);
    archive_entry_set_perm(e, static_cast<__LA_MODE_T>(perm));
    archive_entry_set_mtime(e, static_cast<time_t>(mtime), 0);
    if (more) more(e);
    int r = archive_write_header(m_a, e);
    archive_entry_free(e);
    return r == ARCHIVE_OK || r == ARCHIVE_WARN ? true : Fail();
}

bool Writer::AddFolder(const std::string& name, std::int64_t mtime, std::uint32_t mode) {
    // A mode of 0 means none was given and falls back to 0755; otherwise only the permission and
    // special bits are kept, so 040755 becomes 0755.
    return Entry(name, AE_IFDIR, mode ? (mode & 07777) : 0755, mtime, nullptr);
}

bool Writer::AddSymlink(const std::string& name, const std::string& target, std::int64_t mtime) {
    return Entry(name, AE_IFLNK, 0777, mtime,
                 [&target](struct archive_entry* e) { archive_entry_set_symlink_utf8(e, target.c_str()); });
}

bool Writer::AddHardlink(const std::string& name, const std::string& target, std::int64_t mtime,
                         std::uint32_t mode) {
    // A hard link carries no data of its own, so its size is set to 0.
    return Entry(name, AE_IFREG, mode ? (mode & 07777) : 0644, mtime, [&target](struct archive_entry* e) {
        archive_entry_set_hardlink_utf8(e, target.c_str());
        archive_entry_set_size(e, 0);
    });
}

bool Writer::BeginFile(const std::string& name, std::uint64_t size, std::int64_t mtime, std::uint32_t mode) {
    return Entry(name, AE_IFREG, mode ? (mode & 07777) : 0644, mtime,
                 [size](struct archive_entry* e) { archive_entry_set_size(e, static_cast<la_int64_t>(size)); });
}

// archive_write_data may take fewer bytes than offered, so the loop moves on by what was taken; 0
// or a negative result fails the writer.
bool Writer::Write(const void* data, std::size_t size) {
    if (!m_a || m_failed) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        la_ssize_t n = archive_write_data(m_a, p, size);
        if (n <= 0) return Fail();
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Closing flushes the format and its filters, and for zstd it runs ZstdClose. The archive is freed
// even on failure, and Fail runs only when no failure was recorded, so the first message is kept.
bool Writer::Close() {
    if (!m_a) return false;
    CWYUtf8Locale utf8;
    int r = archive_write_close(m_a);
    bool ok = !m_failed && r == ARCHIVE_OK;
    if (!ok && !m_failed) Fail();
    archive_write_free(m_a);
    m_a = nullptr;
    return ok;
}

}  // namespace lawriter
