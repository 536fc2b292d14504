// The central-directory walk and the work on each entry.
//
// Listing sends one message per matching central record.  Testing and
// extracting first collect the matching entries that can be handled (known
// method, no newer features), adding up their packed sizes for the progress
// of the whole run, and then visit them in directory order: local header,
// output path, overwrite question, decryption header, decompression, CRC,
// finishing the file.
//
//   central record      offset  size        local header      offset  size
//     signature             0     4           signature           0     4
//     version made by       4     2           version needed      4     2
//     version needed        6     2           flags               6     2
//     flags                 8     2           method              8     2
//     method               10     2           time, date         10     4
//     time, date           12     4           CRC-32             14     4
//     CRC-32               16     4           packed size        18     4
//     packed size          20     4           size               22     4
//     size                 24     4           name length        26     2
//     name length          28     2           extra length       28     2
//     extra length         30     2           name, extra        30
//     comment length       32     2
//     disk                 34     2
//     internal attributes  36     2
//     external attributes  38     4
//     local offset         42     4
//     name, extra, comment 46
//
// Sizes, CRC, method and flags are taken from the central record (the local
// header of an entry written with a data descriptor holds zeros, and the
// zip64 values are there).  Output paths are built so that nothing can be
// written outside the destination folder, whatever the stored name says;
// symbolic links are made only when their target stays inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <algorithm>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {

// An offset read from the archive, moved by the correction for data in
// front of the archive.  Offsets come from the file and may be anything:
// one that cannot be a position in a file gives -1 instead of overflowing.
std::int64_t Corrected(std::uint64_t offset, std::int64_t correction) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return -1;
    const std::int64_t o = static_cast<std::int64_t>(offset);
    if (correction > 0 && o > INT64_MAX - correction) return -1;
    return o + correction;
}

constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::size_t kCentralFixed = 42;  // after the signature
constexpr std::size_t kLocalFixed = 26;
constexpr std::size_t kMaxLinkTarget = 4096;

std::string Num(std::uint64_t v) { return std::to_string(v); }

void AppendNumber(std::string& out, std::uint64_t v) {
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

void AppendSigned(std::string& out, long long v) {
    if (v < 0) {
        out += '-';
        AppendNumber(out, static_cast<std::uint64_t>(-v));
    } else {
        AppendNumber(out, static_cast<std::uint64_t>(v));
    }
}

// "%02u"
void Append2(std::string& out, unsigned v) {
    if (v < 10) out += '0';
    AppendNumber(out, v);
}

// "%.8lx"
void AppendHex8(std::string& out, std::uint32_t v) {
    static const char digits[] = "0123456789abcdef";
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(v >> shift) & 15];
}

// ---- reading the central directory ----

// Applies the extra fields of a central record: zip64 sizes and offsets, the
// extended timestamp.
void ApplyExtra(Entry& e, std::string_view extra, bool sizeSat, bool packedSat, bool offsetSat,
                bool diskSat) {
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + i);
        std::uint16_t id = Get16(p), size = Get16(p + 2);
        if (i + 4 + size > extra.size()) break;
        const unsigned char* d = p + 4;
        if (id == 0x0001) {
            std::size_t k = 0;
            if (sizeSat && k + 8 <= size) { e.size = Get64(d + k); k += 8; e.sizes32 = false; }
            if (packedSat && k + 8 <= size) { e.packedSize = Get64(d + k); k += 8; e.sizes32 = false; }
            if (offsetSat && k + 8 <= size) { e.localOffset = Get64(d + k); k += 8; }
            if (diskSat && k + 4 <= size) { e.disk = Get32(d + k); }
        } else if (id == 0x5455 && size >= 5 && (d[0] & 1)) {
            e.unixTime = static_cast<std::int32_t>(Get32(d + 1));
        }
        i += 4u + size;
    }
}

struct CentralRecord {
    Entry entry;
    std::string raw;    // the stored name (kept for its buffer)
    std::string extra;  // raw extra field
    std::uint16_t internal = 0;
};

// Reads one central record at the archive's position.  0 ok, 3 wrong
// signature, 51 short read.
int ReadCentral(CentralRecord& rec) {
    ArchiveFile& f = g_run->archive;
    unsigned char sig[4];
    if (!f.ReadExact(sig, 4)) return kFatalEof;
    if (Get32(sig) != kCentralSig) return kFatalBadDir;
    unsigned char h[kCentralFixed];
    if (!f.ReadExact(h, sizeof h)) return kFatalEof;
    Entry& e = rec.entry;
    e = Entry();
    e.madeBy = h[0];
    e.hostSystem = h[1];
    e.needed = h[2];
    e.flags = Get16(h + 4);
    e.method = Get16(h + 6);
    e.dosTime = Get16(h + 8);
    e.dosDate = Get16(h + 10);
    e.crc = Get32(h + 12);
    std::uint32_t packed32 = Get32(h + 16), size32 = Get32(h + 20);
    std::uint16_t nameLen = Get16(h + 24), extraLen = Get16(h + 26), commentLen = Get16(h + 28);
    std::uint16_t disk16 = Get16(h + 30);
    rec.internal = Get16(h + 32);
    e.externalAttributes = Get32(h + 34);
    std::uint32_t offset32 = Get32(h + 38);
    e.packedSize = packed32;
    e.size = size32;
    e.disk = disk16;
    e.localOffset = offset32;

    std::string& raw = rec.raw;
    raw.resize(nameLen);
    rec.extra.resize(extraLen);
    if (!f.ReadExact(raw.data(), nameLen) || !f.ReadExact(rec.extra.data(), extraLen))
        return kFatalEof;
    if (!f.Skip(commentLen)) return kFatalEof;
    ApplyExtra(e, rec.extra, size32 == 0xFFFFFFFFu, packed32 == 0xFFFFFFFFu,
               offset32 == 0xFFFFFFFFu, disk16 == 0xFFFF);
    DecodeNameInto(raw, e.flags, rec.extra, e.name);
    e.attributes = static_cast<std::uint8_t>((e.externalAttributes & 0xFF) | 0x20);
    e.encrypted = (e.flags & 1) != 0;
    e.descriptor = (e.flags & 8) != 0;
    e.text = (rec.internal & 1) != 0;
    std::uint32_t mode = e.externalAttributes >> 16;
    bool unixMode = e.hostSystem == 3 && mode != 0;
    e.volumeLabel = !unixMode && (e.externalAttributes & 0x08) != 0;
    e.folder = (!e.name.empty() && e.name.back() == '\\') || (e.externalAttributes & 0x10) ||
               (unixMode && S_ISDIR(mode));
    e.symlink = unixMode && S_ISLNK(mode) && !e.folder;
    return 0;
}

// ---- listing ----

// Per-mille saving of (a, b): 0 for a = 0, negative when b > a.
long long PerMille(std::uint64_t a, std::uint64_t b) {
    if (a == 0) return 0;
    bool negative = b > a;
    std::uint64_t diff = negative ? b - a : a - b;
    long long r;
    if (a <= 2000000) {
        // (a*1000 + a/2 - b*1000) / a, rounded away symmetrically.
        r = static_cast<long long>(negative ? (diff * 1000 - a / 2) / a : (diff * 1000 + a / 2) / a);
        if (negative && diff * 1000 < a / 2) r = 0;
    } else {
        std::uint64_t d = a / 1000;
        r = static_cast<long long>(negative ? (diff > a / 2000 ? (diff - a / 2000) / d : 0)
                                            : (diff + a / 2000) / d);
    }
    return negative ? -r : r;
}

void SendListing(const CentralRecord& rec) {
    const Entry& e = rec.entry;
    std::string_view folder, file;
    if ((e.externalAttributes & 0x10) || (e.hostSystem == 3 && S_ISDIR(e.externalAttributes >> 16))) {
        folder = e.name;
    } else {
        std::size_t sep = e.name.find_last_of('\\');
        if (sep == std::string::npos) file = e.name;
        else {
            folder = std::string_view(e.name).substr(0, sep);
            file = std::string_view(e.name).substr(sep + 1);
        }
    }
    std::uint64_t packedForRatio = e.packedSize;
    if (e.encrypted) packedForRatio = packedForRatio >= 12 ? packedForRatio - 12 : 0;
    long long ratio = (PerMille(e.size, packedForRatio) + 5) / 10;
    unsigned month = (e.dosDate >> 5) & 15;
    if (month == 0 || month > 12) month = 6;
    int method;
    if (e.method == 0) method = 0;
    else if (e.method <= 7) method = e.method * 10;
    else if (e.method == 8) method = 80 + ((e.flags >> 1) & 3);
    else method = 255;

    // Built by hand: a listing of a million entries spends most of its time here.
    std::string& m = g_run->message;
    m.assign(g_run->archiveName);
    m += '|'; m += folder;
    m += '|'; m += file;
    m += '|'; AppendNumber(m, e.size);
    m += '|'; AppendNumber(m, e.packedSize);
    m += '|'; AppendSigned(m, ratio);
    m += '|'; AppendNumber(m, 1980u + (e.dosDate >> 9));
    m += '-'; Append2(m, month);
    m += '-'; Append2(m, e.dosDate & 31u);
    m += '|'; Append2(m, static_cast<unsigned>(e.dosTime >> 11));
    m += ':'; Append2(m, (e.dosTime >> 5) & 63u);
    m += ':'; Append2(m, (e.dosTime & 31u) * 2);
    m += '|'; AppendNumber(m, e.externalAttributes);
    m += '|'; AppendNumber(m, static_cast<unsigned>(method));
    m += '|'; m += e.encrypted ? '1' : '0';
    m += '|'; AppendHex8(m, e.crc);
    m += '|'; m += e.text ? '0' : '1';
    m += '|'; AppendNumber(m, e.madeBy / 10u); m += '.'; AppendNumber(m, e.madeBy % 10u);
    m += '|'; AppendNumber(m, e.needed / 10u); m += '.'; AppendNumber(m, e.needed % 10u);
    if (rec.extra.size() >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(rec.extra.data());
        std::size_t len = std::min<std::size_t>(Get16(p + 2), rec.extra.size() - 4);
        m += '|'; AppendNumber(m, Get16(p));
        m += '|'; AppendNumber(m, Get16(p + 2));
        m += '|'; m.append(rec.extra, 4, len);
        m += '|';
    } else {
        m += "|0|0||";
    }
    Send(UZ_MSG_LIST, m);
}

// ---- output paths ----

bool IsDriveLetter(std::string_view c) {
    return c.size() == 2 && c[1] == ':' &&
           ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// ---- entry output ----

// Output with progress messages: the file, a link buffer or nothing (test).
class ProgressOutput : public EntryOutput {
public:
    ProgressOutput(const Entry& e, std::string shown, OutputFile* file, std::string* buffer)
        : EntryOutput(e.size), m_shown(std::move(shown)), m_file(file), m_buffer(buffer) {}
    void SendProgress(bool finished) {
        RunState& r = *g_run;
        SendEntryProgress(m_shown, m_expected, finished ? m_expected : m_written, finished, r.current,
                          r.packedRead);
    }

protected:
    void Put(const unsigned char* data, std::size_t n) override {
        if (m_file) m_file->Write(data, n);
        else if (m_buffer) m_buffer->append(reinterpret_cast<const char*>(data), n);
    }
    void Progress() override { SendProgress(false); }

private:
    std::string m_shown;
    OutputFile* m_file;
    std::string* m_buffer;
};

// Lexically resolves `target` from the folder `linkDir` (both relative to the
// destination, '/' separated); false when it leaves the destination.  A
// ".." is taken only before the target's first name: after a name ("y/..")
// it climbs from wherever that name leads, and the name may be a link
// ("y -> ." makes "y/.." the folder above), so the text cannot say.
bool TargetInside(const std::string& linkDir, const std::string& target) {
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
    bool named = false;
    for (std::size_t i = 0; i <= target.size();) {
        std::size_t j = target.find('/', i);
        if (j == std::string::npos) j = target.size();
        std::string_view c = std::string_view(target).substr(i, j - i);
        if (c == "..") {
            if (named) return false;
        } else if (!c.empty() && c != ".") {
            named = true;
        }
        i = j + 1;
    }
    std::vector<std::string> parts;
    auto push = [&](std::string_view path) -> bool {
        std::size_t i = 0;
        while (i <= path.size()) {
            std::size_t j = path.find('/', i);
            if (j == std::string_view::npos) j = path.size();
            std::string_view c = path.substr(i, j - i);
            if (c == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else if (!c.empty() && c != ".") {
                parts.emplace_back(c);
            }
            i = j + 1;
        }
        return true;
    };
    return push(linkDir) && push(target);
}

// Resolves `path` (below `root`) through the file system, following links,
// and tells whether it stays below root.  Components that do not exist are
// taken lexically.
bool ResolvesInside(const std::string& root, const std::string& rel) {
    char rootReal[PATH_MAX];
    if (!::realpath(root.empty() ? "." : root.c_str(), rootReal)) return false;
    std::string base = rootReal;
    std::vector<std::string> stack;  // components below root
    std::vector<std::string> todo;   // components still to walk, reversed
    auto pushTodo = [&](const std::string& path) {
        std::vector<std::string> comps;
        std::size_t i = 0;
        while (i <= path.size()) {
            std::size_t j = path.find('/', i);
            if (j == std::string::npos) j = path.size();
            if (j > i) comps.push_back(path.substr(i, j - i));
            i = j + 1;
        }
        for (auto it = comps.rbegin(); it != comps.rend(); ++it) todo.push_back(*it);
    };
    pushTodo(rel);
    int hops = 0;
    while (!todo.empty()) {
        std::string c = todo.back();
        todo.pop_back();
        if (c == ".") continue;
        if (c == "..") {
            if (stack.empty()) return false;
            stack.pop_back();
            continue;
        }
        stack.push_back(c);
        std::string cur = base;
        for (const std::string& s : stack) cur += "/" + s;
        char target[PATH_MAX];
        ssize_t n = ::readlink(cur.c_str(), target, sizeof target - 1);
        if (n < 0) continue;  // not a link (or absent): taken as it is
        if (++hops > 40) return false;
        target[n] = '\0';
        if (target[0] == '/') return false;
        stack.pop_back();
        pushTodo(target);
    }
    return true;
}

// ---- one entry ----

void Skip(const Entry& e) { CountEntry(e.packedSize, 0); }

bool ReadLocalHeader(const Entry& e) {
    RunState& r = *g_run;
    ArchiveFile& f = r.archive;
    auto tryAt = [&](std::uint64_t pos, unsigned char* sig) -> int {
        if (!f.Seek(pos)) return -1;
        return f.ReadExact(sig, 4) ? 1 : 0;
    };
    unsigned char sig[4];
    std::int64_t where = Corrected(e.localOffset, r.correction);
    int got = where < 0 ? -1 : tryAt(static_cast<std::uint64_t>(where), sig);
    if (got < 0) {
        Fatal(kFatalNoEnd);
        return false;
    }
    if (got == 0) {
        Warning(kWarnLocalHeader, e.name);
        if (r.correction == 0 || tryAt(e.localOffset, sig) != 1 || Get32(sig) != kLocalSig) return false;
        r.correction = 0;
    }
    if (Get32(sig) != kLocalSig) {
        Warning(kWarnLocalHeader, e.name);
        return false;
    }
    unsigned char h[kLocalFixed];
    if (!f.ReadExact(h, sizeof h)) {
        Fatal(kFatalEof, e.name);
        return false;
    }
    std::uint64_t skip = static_cast<std::uint64_t>(Get16(h + 22)) + Get16(h + 24);
    if (!f.Skip(skip)) {
        Warning(kWarnLocalHeader, e.name);
        return false;
    }
    return true;
}

// Existing file at `path` (not following a link there): size and date text.
bool Existing(const std::string& path, std::uint64_t& size, std::string& date) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    struct tm tm{};
    time_t t = st.st_mtime;
    localtime_r(&t, &tm);
    date = OverwriteDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
    return true;
}

// The overwrite decision for an existing output file; false skips the entry.
bool MayOverwrite(const Entry& e, const std::string& path) {
    if (g_options.overwrite == UZ_OVERWRITE_ALWAYS) return true;  // no need to look
    std::uint64_t oldSize = 0;
    std::string oldDate;
    if (!Existing(path, oldSize, oldDate)) return true;
    if (g_options.overwrite == UZ_OVERWRITE_NEVER) return false;
    std::string newDate =
        OverwriteDate(1980 + (e.dosDate >> 9), (e.dosDate >> 5) & 15, e.dosDate & 31,
                      e.dosTime >> 11, (e.dosTime >> 5) & 63);
    // Asked only after every entry before this one is reported.
    if (g_run->pool) g_run->pool->Drain();
    int answer;
    if (g_callback) {
        std::string m = g_run->archiveName + "|" + path + "|" + Num(oldSize) + "|" + oldDate + "|" +
                        path + "|" + Num(e.size) + "|" + newDate + "|";
        answer = Send(UZ_MSG_OVERWRITE, m);
    } else {
        answer = ConsoleOverwrite(path);
        if (answer == UZ_ANSWER_ABORT) Fatal(kFatalAbort);
    }
    switch (answer) {
    case UZ_ANSWER_OVERWRITE: return true;
    case UZ_ANSWER_OVERWRITE_ALL: g_options.overwrite = UZ_OVERWRITE_ALWAYS; return true;
    case UZ_ANSWER_SKIP_ALL: g_options.overwrite = UZ_OVERWRITE_NEVER; return false;
    default: return false;
    }
}

bool MakeLink(const Entry& e, const std::string& path, const std::string& target) {
    RunState& r = *g_run;
    const std::string& root = g_options.destination;
    std::string rel = path.substr(root.size());
    std::string linkDir = rel.find('/') == std::string::npos ? std::string() : rel.substr(0, rel.rfind('/'));
    if (target.size() > kMaxLinkTarget || !TargetInside(linkDir, target) ||
        !MakeFolders(root, path, false)) {
        Warning(kWarnCreate, e.name);
        return false;
    }
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
    if (::symlink(target.c_str(), path.c_str()) != 0) {
        Warning(kWarnCreate, e.name);
        return false;
    }
    // Checked now, against what is on disk, not after the loop: a stop or
    // an abort before the end must not leave a link that leads out.
    if (!ResolvesInside(root, rel)) {
        ::unlink(path.c_str());
        Warning(kWarnCreate, e.name);
        return false;
    }
    r.links.emplace_back(path, e.name);
    return true;
}

// Reads the salt and the password verifier of an AES entry and derives the
// keys; `packed` becomes the length of the encrypted data alone.  False
// (with the warning sent and the entry skipped) when the password is wrong
// or the entry too short.
bool StartAes(const Entry& e, AesDecryptor& aes, std::uint64_t& packed) {
    RunState& r = *g_run;
    const std::size_t saltLength = AesDecryptor::SaltLength(e.aesStrength);
    const std::size_t head = saltLength + AesDecryptor::kVerifierLength;
    unsigned char header[16 + AesDecryptor::kVerifierLength];
    if (packed < head + AesDecryptor::kCodeLength || !r.archive.ReadExact(header, head)) {
        Warning(kWarnLocalHeader, e.name);
        Skip(e);
        return false;
    }
    if (!aes.Init(g_options.password, e.aesStrength, header, header + saltLength)) {
        Warning(kWarnPassword, e.name);
        Skip(e);
        return false;
    }
    packed -= head + AesDecryptor::kCodeLength;
    r.packedRead += head;
    return true;
}

// Runs what the decoder left of an AES entry through the authentication
// and checks the code stored after the data.
bool FinishAes(EntryInput& in, AesDecryptor& aes) {
    RunState& r = *g_run;
    unsigned char rest[4096];
    while (in.Read(rest, sizeof rest) != 0) {
    }
    unsigned char code[AesDecryptor::kCodeLength];
    if (in.Failed() || !r.archive.ReadExact(code, sizeof code)) return false;
    r.packedRead += sizeof code;
    return aes.Authentic(code);
}

// Tools that write 32-bit sizes without zip64 leave an entry of 4 GiB or
// more with sizes that have wrapped; such an entry is read by following its
// data, bounded.  The packed size has wrapped when the room up to the next
// header holds at least 4 GiB more: stored data then takes the largest size
// that agrees with the stated one modulo 4 GiB and ends where the next
// header or a data descriptor begins; other methods read to the end of
// their stream inside that room.  The size has wrapped when a stream gives
// more than stated: the expected size grows by 4 GiB steps, never past what
// the packed data can hold (deflate expands at most about 1,032 times).
// The CRC decides in the end.
struct WrapPlan {
    std::uint64_t packed = 0;     // packed bytes to read
    std::uint64_t size = 0;       // the size expected
    std::uint64_t growLimit = 0;  // how far the expected size may grow (0: not at all)
};

WrapPlan PlanWrap(const Entry& e, std::uint64_t dataStart) {
    constexpr std::uint64_t k4G = 0x100000000ull;
    WrapPlan p;
    p.packed = e.packedSize;
    p.size = e.size;
    RunState& r = *g_run;
    if (r.multiDisk || !e.sizes32) return p;
    std::int64_t end = Corrected(e.nextHeader, r.correction);
    if (e.nextHeader != 0 && end > 0 && static_cast<std::uint64_t>(end) > dataStart) {
        std::uint64_t room = static_cast<std::uint64_t>(end) - dataStart;
        if (room >= e.packedSize + k4G) {
            if (e.method == 0) {
                std::uint64_t k = (room - e.packedSize) / k4G;
                std::uint64_t gap = room - e.packedSize - k * k4G;
                if (gap == 0 || gap == 12 || gap == 16 || gap == 20 || gap == 24) {
                    p.packed = e.packedSize + k * k4G;
                    p.size = e.size + k * k4G;
                }
            } else {
                p.packed = room;
            }
        }
    }
    if (e.method != 0 && p.packed <= (~0ull - k4G) / 1100 && p.packed * 1100 >= p.size + k4G)
        p.growLimit = p.packed * 1100;
    return p;
}

void ProcessEntry(const Entry& stated) {
    RunState& r = *g_run;
    const bool test = g_options.testOnly;
    // Plain files may go to the workers; anything else is worked on here,
    // after every entry before it is reported.
    EntryPool* const pool = r.pool;
    const bool poolable = pool && !pool->MetExisting() && !test && !r.multiDisk && !stated.encrypted && !stated.symlink &&
                          !stated.folder && !stated.volumeLabel;
    if (pool && !poolable) pool->Drain();
    if (stated.disk != r.currentDisk && r.multiDisk) AskDisk(stated.disk + 1);
    if (!ReadLocalHeader(stated)) {
        Skip(stated);
        return;
    }
    const WrapPlan wrap = PlanWrap(stated, r.archive.Tell());
    Entry e = stated;
    e.packedSize = wrap.packed;
    e.size = wrap.size;

    std::string path;
    if (!test) {
        bool folder = false;
        path = OutputPath(e.name, g_options.useFolders, g_options.destination, folder);
        if (folder || e.folder || e.volumeLabel) {
            if (pool) pool->Drain();
            if (e.folder && g_options.useFolders && !path.empty()) {
                MakeFolders(g_options.destination, path, true);
            }
            CountEntry(e.packedSize, 1);
            return;
        }
        // The same file twice, or a file where another entry needs a
        // folder: the earlier entry is finished first, as it would be alone.
        if (poolable && pool->Conflicts(path)) pool->Drain();
        if (!MayOverwrite(e, path)) {
            Skip(e);
            return;
        }
    }
    if (poolable) {
        PoolJob job;
        job.index = r.current;
        job.dataStart = r.archive.Tell();
        job.growLimit = wrap.growLimit;
        if (e.packedSize <= kReadAhead) {
            // Small entries: the data are in the buffer that held the header.
            job.readAhead = true;
            job.data.resize(static_cast<std::size_t>(e.packedSize));
            job.data.resize(r.archive.Read(job.data.data(), job.data.size()));
        }
        // The file's time is worked out here: local time (mktime) is the
        // process's, not a worker's business.
        e.unixTime = static_cast<std::int64_t>(EntryFileTime(e));
        job.entry = std::move(e);
        job.path = std::move(path);
        pool->Submit(std::move(job));
        return;
    }

    ZipCrypto crypto;
    AesDecryptor aes;
    std::uint64_t packed = e.packedSize;
    if (e.encrypted && e.aesStrength != 0) {
        if (!g_options.hasPassword) {
            Warning(kWarnNoPassword, e.name);
            Skip(e);
            return;
        }
        if (!StartAes(e, aes, packed)) return;
    } else if (e.encrypted) {
        if (!g_options.hasPassword) {
            Warning(kWarnNoPassword, e.name);
            Skip(e);
            return;
        }
        unsigned char header[12];
        if (packed < 12 || !r.archive.ReadExact(header, 12)) {
            Warning(kWarnLocalHeader, e.name);
            Skip(e);
            return;
        }
        crypto.Init(g_options.password);
        crypto.Decrypt(header, 12);
        unsigned char check = header[11];
        bool ok = check == static_cast<unsigned char>(e.crc >> 24);
        if (e.descriptor && check == static_cast<unsigned char>(e.dosTime >> 8)) ok = true;
        if (!ok) {
            Warning(kWarnPassword, e.name);
            Skip(e);
            return;
        }
        packed -= 12;
        r.packedRead += 12;
    }

    OutputFile file;
    std::string linkTarget;
    const bool link = e.symlink && !test;
    if (!test && !link) {
        int err = file.Create(g_options.destination, path, e, g_options.attributeMask);
        if (err != 0) {
            Warning(kWarnCreate, e.name);
            Skip(e);
            return;
        }
        r.partialOutput = path;
    }
    ProgressOutput out(e, test ? e.name : path, (!test && !link) ? &file : nullptr,
                       link ? &linkTarget : nullptr);
    out.AllowWrappedSize(wrap.growLimit);
    Decryptor* decryptor = nullptr;
    if (e.encrypted) decryptor = e.aesStrength ? static_cast<Decryptor*>(&aes) : &crypto;
    EntryInput in(r.archive, packed, decryptor);
    out.SendProgress(false);

    int problem = Decode(e, in, out);
    // An AES entry is good only when every encrypted byte is authentic:
    // what the decoder left unread is authenticated too.
    bool authentic = !e.aesStrength || FinishAes(in, aes);
    // Whatever the decoder left unread still counts as read for the progress.
    r.packedRead += in.NotPulled();

    if (!test && !link) {
        file.Close();  // with the entry's time and permissions
        r.partialOutput.clear();
    }
    if (problem != 0) {
        Warning(problem, e.name);
        return;
    }
    // AE-2 stores no CRC: the authentication code stands for it.
    bool crcStored = e.aesVersion != 2;
    if (!authentic || out.Overflow() || out.Written() != out.Expected() || (crcStored && out.Crc() != e.crc)) {
        Warning(kWarnCrc, e.name);
        if (link) return;  // never make a link from damaged data
    }
    if (link && !MakeLink(e, path, linkTarget)) return;
    out.SendProgress(true);
    ++r.processed;
}

// Ends the run's pool however the run ends: on a stop its destructor
// deletes what was not reported.
struct PoolScope {
    std::unique_ptr<EntryPool> pool;
    ~PoolScope() {
        if (g_run) g_run->pool = nullptr;
    }
};

// Removes links that, through links made after them, now lead outside the
// destination (each was checked when it was made).
void CheckLinks() {
    RunState& r = *g_run;
    const std::string& root = g_options.destination;
    for (const auto& [path, name] : r.links) {
        std::string rel = path.substr(root.size());
        if (!ResolvesInside(root, rel)) {
            ::unlink(path.c_str());
            Warning(kWarnCreate, name);
        }
    }
}

}  // namespace

void SendEntryProgress(const std::string& shown, std::uint64_t expected, std::uint64_t done, bool finished,
                       std::uint64_t index, std::uint64_t packedRead) {
    RunState& r = *g_run;
    std::uint64_t remaining = expected > done ? expected - done : 0;
    unsigned long long permille =
        expected == 0 ? 0
                      : static_cast<unsigned long long>(static_cast<unsigned __int128>(remaining) * 1000 / expected);
    int percent = finished ? 100 : static_cast<int>(100 - permille / 10);
    int type = g_options.testOnly ? (finished ? UZ_MSG_TESTED : UZ_MSG_TESTING)
                                  : (finished ? UZ_MSG_EXTRACTED : UZ_MSG_EXTRACTING);
    // Built by hand, in a buffer kept for the run: two of these go out for
    // every entry.
    std::string& m = r.message;
    m.assign(r.archiveName);
    m += '|'; m += shown;
    m += '|'; AppendNumber(m, expected);
    m += '|'; AppendNumber(m, done);
    m += '|'; AppendNumber(m, static_cast<unsigned>(percent));
    m += '|'; AppendNumber(m, r.selected);
    m += '|'; AppendNumber(m, finished ? index + 1 : index);
    m += '|'; AppendNumber(m, r.totalPacked);
    m += '|'; AppendNumber(m, packedRead);
    m += '|';
    Send(type, m);
}

void CountEntry(std::uint64_t packed, int processed) {
    RunState& r = *g_run;
    if (r.pool && r.pool->Pending()) {
        r.pool->Count(packed, processed);
        return;
    }
    r.packedRead += packed;
    r.processed += processed;
}

std::string OutputPath(const std::string& name, bool useFolders, const std::string& destination,
                       bool& isFolder) {
    std::string_view src = name;
    isFolder = !src.empty() && (src.back() == '\\' || src.back() == '/');
    if (!useFolders) {
        std::size_t sep = src.find_last_of("\\/");
        if (sep != std::string_view::npos) src.remove_prefix(sep + 1);
    }
    // Split into components; '.', empty and drive components vanish, '..'
    // takes back the component before it and never climbs above the start.
    std::vector<std::string> parts;
    std::size_t i = 0;
    bool first = true;
    while (i <= src.size()) {
        std::size_t j = src.find_first_of("\\/", i);
        if (j == std::string_view::npos) j = src.size();
        std::string_view c = src.substr(i, j - i);
        bool followedBySep = j < src.size();
        if (c == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (c.empty() || c == "." || (first && IsDriveLetter(c))) {
        } else {
            std::string clean(c);
            for (std::size_t k = 0; k < clean.size(); ++k) {
                unsigned char ch = static_cast<unsigned char>(clean[k]);
                bool colonOk = ch == ':' && k + 1 == clean.size() && followedBySep;
                if (ch < 0x20 || ch == 0x7F || ch == '"' || ch == '*' || ch == '<' || ch == '>' ||
                    ch == '?' || ch == '|' || (ch == ':' && !colonOk))
                    clean[k] = '_';
            }
            parts.push_back(std::move(clean));
        }
        first = false;
        i = j + 1;
    }
    if (parts.empty()) {
        isFolder = true;
        return std::string();
    }
    std::string out = destination;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out;
}

void ProcessArchive() {
    RunState& r = *g_run;
    PrepareInclude();
    const bool listing = g_options.listOnly;

    bool haveDirectory = r.dirSize != 0;
    if (haveDirectory) {
        if (r.correction > 0 && r.dirOffset == 0) {
            r.dirOffset = static_cast<std::uint64_t>(r.correction);
            r.correction = 0;
        }
        if (r.multiDisk && r.dirDisk != r.currentDisk) AskDisk(r.dirDisk + 1);
        auto sigAt = [&](std::int64_t pos) {
            unsigned char sig[4];
            return pos >= 0 && r.archive.Seek(static_cast<std::uint64_t>(pos)) &&
                   r.archive.ReadExact(sig, 4) && Get32(sig) == kCentralSig;
        };
        std::int64_t start = Corrected(r.dirOffset, r.correction);
        if (!sigAt(start)) {
            r.correction = 0;
            start = static_cast<std::int64_t>(r.dirOffset);
            if (!sigAt(start)) {
                Fatal(kFatalBadDir);
                return;
            }
        }
        r.archive.Seek(static_cast<std::uint64_t>(start));
    }

    std::vector<Entry> chosen;
    // Where each entry's local header starts, by disk: bounds for entries
    // whose sizes have wrapped.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> starts;
    if (haveDirectory) starts.emplace_back(r.dirDisk, r.dirOffset);
    if (haveDirectory) {
        const std::uint64_t dirEnd =
            static_cast<std::uint64_t>(std::max<std::int64_t>(0, Corrected(r.dirOffset, r.correction))) + r.dirSize;
        CentralRecord rec;
        for (std::uint64_t n = 0;; ++n) {
            // The count of the end record may have wrapped (more than 65,535
            // entries without zip64): go on while the directory goes on.
            if (n >= r.entries) {
                if (r.archive.Tell() >= dirEnd) break;
                unsigned char sig[4];
                std::uint64_t here = r.archive.Tell();
                if (!r.archive.ReadExact(sig, 4) || Get32(sig) != kCentralSig) {
                    r.archive.Seek(here);
                    break;
                }
                r.archive.Seek(here);
            }
            int rc = ReadCentral(rec);
            if (rc != 0) {
                Fatal(rc);
                break;
            }
            const Entry& e = rec.entry;
            if (!listing) starts.emplace_back(e.disk, e.localOffset);
            if (listing) {
                if (Selected(e.name, true)) {
                    SendListing(rec);
                    ++r.processed;
                }
                continue;
            }
            if (!Selected(e.name, g_options.useFolders)) continue;
            // Strong encryption (bit 6) and patch data (bit 5) are methods we do not have.
            if (!ResolveAes(rec.entry, rec.extra) || !MethodKnown(e.method) || (e.flags & 0x60)) {
                Warning(kWarnMethod, e.name);
                continue;
            }
            if (!VersionReadable(e)) {
                Warning(kWarnVersion, e.name);
                continue;
            }
            chosen.push_back(e);
            r.totalPacked += e.packedSize;
        }
        unsigned char tail[4];
        if (!r.archive.ReadExact(tail, 4)) Fatal(kFatalEof);
    }

    if (!listing) {
        std::sort(starts.begin(), starts.end());
        for (Entry& e : chosen) {
            auto next = std::upper_bound(starts.begin(), starts.end(), std::make_pair(e.disk, e.localOffset));
            if (next != starts.end() && next->first == e.disk) e.nextHeader = next->second;
        }
        r.selected = chosen.size();
        PoolScope scope;
        if (!g_options.testOnly && !r.multiDisk) {
            std::uint64_t bytes = 0;
            for (const Entry& e : chosen) bytes += e.size;
            scope.pool = MakeEntryPool(g_options.threads, chosen.size(), bytes);
            r.pool = scope.pool.get();
        }
        for (std::uint64_t k = 0; k < chosen.size(); ++k) {
            r.current = k;
            ProcessEntry(chosen[k]);
        }
        if (r.pool) r.pool->Drain();
        if (!g_options.testOnly) CheckLinks();
    }

    if (g_options.testOnly) {
        if (r.fatalRecorded) Warning(kWarnTestAfterFatal, std::string());
        else if (r.processed == 0) Fatal(kFatalNothing);
    } else if (r.processed == 0 && !r.fatalRecorded) {
        Fatal(kFatalNothing);
    }
}

}  // namespace wyunzip
