// The archive file and the output files.
//
// The archive is read through one 64 KB buffer: the central directory is
// read sequentially record by record, entries mostly sequentially too, so
// a buffer refilled on demand keeps system calls few.  In a multi-disk set
// a read or seek that runs past the end of one disk's file asks for the
// next disk and goes on there.
//
// Output files are created below the destination folder only: every folder
// component below it is checked not to be a symbolic link (so that a link,
// whether made by this run or found on disk, can never carry the output
// elsewhere), and the file itself is opened without following a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {
constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kWriteBuffer = 262144;
}  // namespace

// ---- archive ----

int ArchiveFile::Open(const std::string& name) {
    Close();
    if (int e = m_file.Open(name); e != 0) return e == ENOENT || e == EISDIR ? kFatalNotFound : kFatalOpen;
    m_pos = m_bufStart = 0;
    m_bufLen = 0;
    if (m_buf.size() != kReadBuffer) m_buf.resize(kReadBuffer);
    return 0;
}

void ArchiveFile::Close() {
    m_file.Close();
    m_pos = m_bufStart = 0;
    m_bufLen = 0;
}

std::size_t ArchiveFile::ReadAt(std::uint64_t pos, void* buffer, std::size_t n) const {
    return m_file.ReadAt(pos, buffer, n);
}

bool ArchiveFile::Seek(std::uint64_t pos) {
    if (!IsOpen()) return false;
    while (pos > Size()) {
        RunState* r = g_run;
        if (!r || !r->multiDisk || r->currentDisk >= r->lastDisk) return false;
        pos -= Size();
        AskDisk(r->currentDisk + 2);
    }
    m_pos = pos;
    return true;
}

bool ArchiveFile::Fill() {
    m_bufStart = m_pos;
    m_bufLen = ReadAt(m_pos, m_buf.data(), m_buf.size());
    return m_bufLen > 0;
}

std::size_t ArchiveFile::Read(void* buffer, std::size_t n) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n && IsOpen()) {
        if (m_pos < m_bufStart || m_pos >= m_bufStart + m_bufLen) {
            // Large reads bypass the buffer.
            if (n - done >= m_buf.size()) {
                std::size_t got = ReadAt(m_pos, out + done, n - done);
                done += got;
                m_pos += got;
                if (got == 0 && !NextDisk()) break;
                continue;
            }
            if (!Fill()) {
                if (!NextDisk()) break;
                continue;
            }
        }
        std::size_t off = static_cast<std::size_t>(m_pos - m_bufStart);
        std::size_t take = std::min(n - done, m_bufLen - off);
        std::memcpy(out + done, m_buf.data() + off, take);
        done += take;
        m_pos += take;
    }
    return done;
}

bool ArchiveFile::NextDisk() {
    RunState* r = g_run;
    if (!r || !r->multiDisk || r->currentDisk >= r->lastDisk || m_pos < Size()) return false;
    AskDisk(r->currentDisk + 2);
    return IsOpen();
}

// ---- output ----

bool MakeFolders(const std::string& root, const std::string& path, bool includeLast) {
    RunState* run = g_run;
    // Entries of one folder follow each other: the folder this thread saw
    // made last in this run needs no look at all, not even the lock.
    thread_local std::uint64_t lastRun = 0;
    thread_local std::string lastFolder;
    const std::size_t slash = path.rfind('/');
    const std::string_view parent =
        !includeLast && slash != std::string::npos && slash > root.size() ? std::string_view(path).substr(0, slash)
                                                                            : std::string_view();
    if (run && !parent.empty() && lastRun == run->serial && parent == lastFolder) return true;
    // Workers make folders too: one at a time, so that the record of what
    // is made stays whole (and a folder is made once).
    std::unique_lock<std::mutex> lock;
    if (run) lock = std::unique_lock<std::mutex>(run->foldersLock);
    struct Remember {
        RunState* run;
        std::string_view parent;
        bool made = false;
        ~Remember() {
            if (made && run && !parent.empty()) {
                lastRun = run->serial;
                lastFolder.assign(parent);
            }
        }
    } remember{run, parent};
    // The destination itself is made with its parents as the caller named
    // it, once a run.
    if (!root.empty() && !(run && run->destinationMade)) {
        std::string cur;
        for (std::size_t i = 0; i < root.size(); ++i) {
            cur += root[i];
            if ((root[i] == '/' && i > 0) || i + 1 == root.size()) ::mkdir(cur.c_str(), 0777);
        }
        if (run) run->destinationMade = true;
    }
    if (path.size() < root.size()) return false;
    const std::string_view rel = std::string_view(path).substr(root.size());
    std::size_t end = includeLast ? rel.size() : rel.rfind('/');
    if (end == std::string::npos || end == 0) return true;
    // Entries of one folder follow each other: a folder this run has made
    // or checked is taken as it is, and so are its parents.
    std::string cur(path, 0, root.size() + end);
    if (run && run->folders.count(cur)) return remember.made = true;
    cur.assign(root);
    std::size_t i = 0;
    while (i < end) {
        std::size_t j = rel.find('/', i);
        if (j == std::string::npos || j > end) j = end;
        cur.append(rel.substr(i, j - i));
        if (!run || !run->folders.count(cur)) {
            struct stat st{};
            if (::mkdir(cur.c_str(), 0777) != 0) {
                if (errno != EEXIST) return false;
                // Something is there already: a folder is taken, a file or
                // a link never (a link is never followed).
                if (::lstat(cur.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
            }
            if (run) run->folders.insert(cur);
        }
        cur += '/';
        i = j + 1;
    }
    return remember.made = true;
}

OutputFile::~OutputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

int OutputFile::Create(const std::string& root, const std::string& path, const Entry& entry, int mask,
                       bool replace) {
    if (!MakeFolders(root, path, false)) return ENOTDIR;
    m_times[0].tv_sec = m_times[1].tv_sec = EntryFileTime(entry);
    m_times[0].tv_nsec = m_times[1].tv_nsec = 0;
    // A new file (the usual case) is created with its final permissions.
    const mode_t created = 0666 & ~CurrentUmask();
    mode_t mode = created;
    m_setMode = EntryFileMode(entry, mask, created, mode);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_setMode ? mode : 0666);
    if (fd >= 0) {
        // open() took the umask off: only bits it removed need another call.
        m_mode = mode;
        m_setMode = m_setMode && (mode & ~CurrentUmask()) != mode;
    } else if (errno == EEXIST && !replace) {
        return EEXIST;
    } else if (errno == EEXIST) {
        // Something is there: a link is replaced, never followed; a file
        // its owner cannot write is made writable to be overwritten.
        struct stat st{};
        mode_t current = created;
        if (::lstat(path.c_str(), &st) == 0) {
            current = st.st_mode & 07777;
            if (S_ISLNK(st.st_mode)) {
                ::unlink(path.c_str());
                current = created;
            } else if (S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
                current |= S_IWUSR;
                ::chmod(path.c_str(), current);
            }
        }
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        m_setMode = EntryFileMode(entry, mask, current, m_mode);
    } else {
        return errno;
    }
    m_fd = fd;
    m_path = path;
    m_buf.clear();
    // Small files get a buffer of their size, not the whole one.
    m_bufLimit = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, kWriteBuffer));
    if (m_bufLimit < 4096) m_bufLimit = 4096;
    m_buf.reserve(m_bufLimit);
    return 0;
}

void OutputFile::WriteOut(const unsigned char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Discard();
            m_failed = true;
            if (!m_quiet) Fatal(kFatalWrite, m_path);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void OutputFile::Flush() {
    WriteOut(m_buf.data(), m_buf.size());
    m_buf.clear();
}

void OutputFile::Write(const unsigned char* data, std::size_t n) {
    if (m_fd < 0) return;
    if (m_buf.size() + n > m_bufLimit) {
        Flush();
        if (m_fd < 0) return;
        if (m_bufLimit < kWriteBuffer) {
            // Larger than it said: the whole buffer from now on.
            m_bufLimit = kWriteBuffer;
            m_buf.reserve(m_bufLimit);
        }
    }
    if (n >= m_bufLimit) {
        WriteOut(data, n);  // large pieces go out as they are
        return;
    }
    m_buf.insert(m_buf.end(), data, data + n);
}

void OutputFile::Close() {
    if (m_fd < 0) return;
    if (!m_buf.empty()) Flush();
    if (m_fd < 0) return;
    // On the open file: no second look-up of the path, and never through a link.
    ::futimens(m_fd, m_times);
    if (m_setMode) ::fchmod(m_fd, m_mode);
    int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0 && errno != EINTR) {
        ::unlink(m_path.c_str());
        m_failed = true;
        if (!m_quiet) Fatal(kFatalWrite, m_path);
    }
}

void OutputFile::Discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_buf.clear();
    if (!m_path.empty()) ::unlink(m_path.c_str());
}

// ---- entry input and output ----

bool EntryInput::Refill() {
    if (m_remaining == 0) return false;
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, sizeof m_buf));
    std::size_t got;
    if (m_memory) {
        std::memcpy(m_buf, m_memory, want);
        m_memory += want;
        got = want;
    } else {
        got = m_file->Read(m_buf, want);
    }
    if (got == 0) {
        m_failed = true;
        m_remaining = 0;
        return false;
    }
    if (m_crypto) m_crypto->Decrypt(m_buf, got);
    m_remaining -= got;
    m_pulled += got;
    if (m_count && g_run) g_run->packedRead += got;
    m_pos = 0;
    m_len = got;
    return true;
}

std::size_t EntryInput::Read(unsigned char* buffer, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (m_pos == m_len && !Refill()) break;
        std::size_t take = std::min(n - done, m_len - m_pos);
        std::memcpy(buffer + done, m_buf + m_pos, take);
        m_pos += take;
        done += take;
    }
    return done;
}

bool EntryOutput::Write(const unsigned char* data, std::size_t n) {
    bool ok = true;
    while (m_written + n > m_expected && m_expected + 0x100000000ull <= m_growLimit)
        m_expected += 0x100000000ull;
    if (m_written + n > m_expected) {
        // More than the stated size: keep what was stated, report the rest.
        n = static_cast<std::size_t>(m_expected - m_written);
        m_overflow = true;
        ok = false;
    }
    if (n == 0) return ok;
    m_crc = static_cast<std::uint32_t>(CrcUpdate(m_crc, data, n));
    Put(data, n);
    m_written += n;
    if (m_written >= m_nextProgress) {
        m_nextProgress = (m_written / kWindow + 1) * kWindow;
        if (m_written < m_expected) Progress();
    }
    return ok;
}

}  // namespace wyunzip
