// Zip records: reading the central directory of the archive being changed,
// and building central records and end records (with zip64 only where a
// field does not fit).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "engines/zipwriter/zip_writer_internal.h"

namespace zipw {

// Appends v low byte first and keeps only its low 16 bits, so 0x1234 becomes the bytes 0x34, 0x12
// and any higher bits are dropped.
void Put16(std::string& s, std::uint32_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
// Splits v into two 16-bit halves, low half first: 0x12345678 becomes 78 56 34 12.
void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
// Writes the low 32 bits and then the high 32 bits, giving the 8-byte little-endian form used by
// the zip64 fields.
void Put64(std::string& s, std::uint64_t v) {
    Put32(s, std::uint32_t(v));
    Put32(s, std::uint32_t(v >> 32));
}

// Walks the extra field as blocks of a 2-byte id, a 2-byte length and that many data bytes, and
// copies every block except id 0x0001; a tail shorter than 4 bytes is dropped too.
std::string StripZip64(const std::string& extra) {
    std::string out;
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        auto p = reinterpret_cast<const unsigned char*>(extra.data() + i);
        std::size_t len = Get16(p + 2);
        if (i + 4 + len > extra.size()) break;  // a torn block: drop the rest
        if (Get16(p) != 0x0001) out.append(extra, i, 4 + len);
        i += 4 + len;
    }
    return out;
}

// Looks for a 0x5455 block whose flag byte has bit 0 set and reads the 4 bytes after the flag as
// signed seconds; it stops with false at the first torn block.
bool FindUnixTime(const std::string& extra, std::int64_t& t) {
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        auto p = reinterpret_cast<const unsigned char*>(extra.data() + i);
        std::size_t len = Get16(p + 2);
        if (i + 4 + len > extra.size()) return false;
        // len >= 5 guarantees that the flag byte and the four time bytes at p+4..p+8 lie inside
        // this block.
        if (Get16(p) == 0x5455 && len >= 5 && (p[4] & 1)) {
            t = std::int32_t(Get32(p + 5));
            return true;
        }
        i += 4 + len;
    }
    return false;
}

// The zip64 values are appended in the order uncompressed size, compressed size, offset, disk, and
// only for the fields that overflow; ApplyZip64 reads them back in the same order.
std::string BuildCentralRecord(const CentralEntry& e) {
    const Limits& lim = CurrentLimits();
    std::string z64;
    // A value at or above lim.size goes to the zip64 block, and its fixed slot holds 0xFFFFFFFF;
    // for example a 5 GiB usize sets bigU, adds 8 bytes to z64 and writes 0xFFFFFFFF at the
    // uncompressed-size slot.
    bool bigU = e.usize >= lim.size, bigC = e.csize >= lim.size, bigO = e.offset >= lim.size;
    // The disk number is compared against the fixed 16-bit maximum, not against Limits.
    bool bigD = e.disk >= 0xFFFF;
    if (bigU) Put64(z64, e.usize);
    if (bigC) Put64(z64, e.csize);
    if (bigO) Put64(z64, e.offset);
    if (bigD) Put32(z64, e.disk);
    std::string extra;
    if (!z64.empty()) {
        Put16(extra, 0x0001);
        Put16(extra, std::uint32_t(z64.size()));
        extra += z64;
    }
    extra += e.extra;
    if (extra.size() > 0xFFFF) extra.resize(0xFFFF);  // never happens with our own fields
    std::uint16_t needed = e.needed;
    // A record that carries a zip64 block needs at least version 45 to extract; a higher version
    // from the entry is kept.
    if (!z64.empty() && needed < 45) needed = 45;
    std::string s;
    Put32(s, kCentralSig);
    Put16(s, e.madeBy);
    Put16(s, needed);
    Put16(s, e.flags);
    Put16(s, e.method);
    Put16(s, e.time);
    Put16(s, e.date);
    Put32(s, e.crc);
    Put32(s, bigC ? 0xFFFFFFFFu : std::uint32_t(e.csize));
    Put32(s, bigU ? 0xFFFFFFFFu : std::uint32_t(e.usize));
    Put16(s, std::uint32_t(e.name.size()));
    Put16(s, std::uint32_t(extra.size()));
    // The length is clamped to 0xFFFF so it matches the append below, which copies at most 0xFFFF
    // comment bytes.
    Put16(s, std::uint32_t(std::min<std::size_t>(e.comment.size(), 0xFFFF)));
    Put16(s, bigD ? 0xFFFFu : e.disk);
    Put16(s, e.internalAttr);
    Put32(s, e.externalAttr);
    Put32(s, bigO ? 0xFFFFFFFFu : std::uint32_t(e.offset));
    s += e.name;
    s += extra;
    s.append(e.comment, 0, 0xFFFF);
    return s;
}

// countOnDisk left at its default ~0 means "same as count". The zip64 end record and locator are
// written only when some value reaches its limit.
std::string BuildEndRecords(std::uint64_t count, std::uint64_t cdOffset, std::uint64_t cdSize,
                            const std::string& comment, std::uint32_t disk, std::uint32_t cdDisk,
                            std::uint64_t countOnDisk) {
    const Limits& lim = CurrentLimits();
    if (countOnDisk == ~0ull) countOnDisk = count;
    bool need64 = count >= lim.count || countOnDisk >= lim.count || cdOffset >= lim.size ||
                  cdSize >= lim.size || disk >= 0xFFFF || cdDisk >= 0xFFFF;
    std::string s;
    if (need64) {
        // The locator points just past the central directory, so the zip64 end record must be
        // written right after the directory, as these bytes are.
        std::uint64_t end64 = cdOffset + cdSize;
        Put32(s, kEnd64Sig);
        // 44 is the size of the record after its signature and this size field: 2+2+4+4+8+8+8+8.
        Put64(s, 44);
        // Made-by is host 3 in the high byte and version 45 in the low byte; version needed is 45.
        Put16(s, (3 << 8) | 45);
        Put16(s, 45);
        Put32(s, disk);
        Put32(s, cdDisk);
        Put64(s, countOnDisk);
        Put64(s, count);
        Put64(s, cdSize);
        Put64(s, cdOffset);
        Put32(s, kLocator64Sig);
        Put32(s, disk);
        Put64(s, end64);
        // The total disk count is the index of the last disk plus one.
        Put32(s, disk + 1);
    }
    Put32(s, kEndSig);
    // Even in zip64 mode, a field that fits keeps its real value; only the overflowing ones are
    // set to all ones.
    Put16(s, need64 && disk >= 0xFFFF ? 0xFFFF : disk);
    Put16(s, need64 && cdDisk >= 0xFFFF ? 0xFFFF : cdDisk);
    Put16(s, need64 && countOnDisk >= lim.count ? 0xFFFF : std::uint32_t(countOnDisk));
    Put16(s, need64 && count >= lim.count ? 0xFFFF : std::uint32_t(count));
    Put32(s, need64 && cdSize >= lim.size ? 0xFFFFFFFFu : std::uint32_t(cdSize));
    Put32(s, need64 && cdOffset >= lim.size ? 0xFFFFFFFFu : std::uint32_t(cdOffset));
    Put16(s, std::uint32_t(std::min<std::size_t>(comment.size(), 0xFFFF)));
    s.append(comment, 0, 0xFFFF);
    return s;
}

// ---------------------------------------------------------------------------
// Reading an existing archive.  Everything read is checked against the file's
// size before it is used, so a hostile archive yields code 2, never a large
// allocation or a read outside the file.

namespace {

// Loops over short reads and retries on EINTR. End of file (a zero return) counts as failure, so a
// range past the file's end is never zero-filled.
bool ReadAt(int fd, void* buf, std::size_t n, std::uint64_t at) {
    auto p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, off_t(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= std::size_t(r);
        at += std::uint64_t(r);
    }
    return true;
}

// Applies a zip64 extra block to the fields that hold their maximum.
void ApplyZip64(const std::string& extra, CentralEntry& e, bool u, bool c, bool o, bool d) {
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        auto p = reinterpret_cast<const unsigned char*>(extra.data() + i);
        std::size_t len = Get16(p + 2);
        if (i + 4 + len > extra.size()) return;
        if (Get16(p) == 0x0001) {
            const unsigned char* q = p + 4;
            const unsigned char* end = q + len;
            if (u && q + 8 <= end) { e.usize = Get64(q); q += 8; }
            if (c && q + 8 <= end) { e.csize = Get64(q); q += 8; }
            if (o && q + 8 <= end) { e.offset = Get64(q); q += 8; }
            if (d && q + 4 <= end) { e.disk = Get32(q); }
            return;
        }
        i += 4 + len;
    }
}

}  // namespace

// Returns 2 for a malformed or multi-disk archive and 4 when the directory buffer cannot be
// allocated.
int ReadArchive(int fd, OldArchive& out) {
    struct stat;
    off_t size = lseek(fd, 0, SEEK_END);
    // 22 bytes is the fixed part of the end record, so any smaller file cannot be a zip.
    if (size < 22) return 2;
    out.fd = fd;
    out.fileSize = std::uint64_t(size);

    // The end record lies within the last 22 + 65535 bytes.  Prefer the
    // candidate whose comment reaches exactly to the end of the file.
    std::uint64_t tail = std::min<std::uint64_t>(out.fileSize, 22 + 0xFFFF);
    std::string buf(tail, '\0');
    if (!ReadAt(fd, buf.data(), tail, out.fileSize - tail)) return 2;
    auto b = reinterpret_cast<const unsigned char*>(buf.data());
    std::int64_t found = -1, exact = -1;
    // The scan starts at tail - 22, so the 22 record bytes read at b + i always lie inside buf;
    // the first hit is the one nearest the end. As an example, with tail 100 a signature at 50
    // whose comment length is 28 is exact, because 50 + 22 + 28 = 100.
    for (std::int64_t i = std::int64_t(tail) - 22; i >= 0; --i) {
        if (Get32(b + i) != kEndSig) continue;
        if (found < 0) found = i;
        if (std::uint64_t(i) + 22 + Get16(b + i + 20) == tail) { exact = i; break; }
    }
    if (exact >= 0) found = exact;
    if (found < 0) return 2;
    const unsigned char* eocd = b + found;
    std::uint64_t eocdPos = out.fileSize - tail + std::uint64_t(found);
    // The disk numbers at offsets 4 and 6 must both be zero.
    if (Get16(eocd + 4) != 0 || Get16(eocd + 6) != 0) return 2;  // spanned sets are not updated
    std::uint64_t count = Get16(eocd + 10);
    std::uint64_t cdSize = Get32(eocd + 12);
    std::uint64_t cdOffset = Get32(eocd + 16);
    // The comment length is clamped to the bytes actually present after the record, for a
    // candidate that is not exact.
    std::size_t clen = std::min<std::size_t>(Get16(eocd + 20), tail - std::size_t(found) - 22);
    out.comment.assign(buf, std::size_t(found) + 22, clen);
    std::uint64_t endOfCd = eocdPos;  // where the central directory should end

    // A zip64 locator right in front of the end record.
    if (eocdPos >= 20) {
        unsigned char loc[20];
        // The zip64 end record's stored position is at offset 8 of the 20-byte locator.
        if (ReadAt(fd, loc, 20, eocdPos - 20) && Get32(loc) == kLocator64Sig) {
            std::uint64_t e64 = Get64(loc + 8);
            unsigned char rec[56];
            // The stored position may be shifted by bytes in front; the record
            // itself sits right before the locator in a well-formed file.
            std::uint64_t guess = eocdPos >= 76 ? eocdPos - 20 - 56 : 0;
            bool ok = false;
            for (std::uint64_t at : {e64, guess}) {
                // at + 56 <= eocdPos keeps the read before the end record. The directory then ends
                // where the zip64 record starts.
                if (at + 56 <= eocdPos && ReadAt(fd, rec, 56, at) && Get32(rec) == kEnd64Sig) {
                    endOfCd = at;
                    ok = true;
                    break;
                }
            }
            if (!ok) return 2;
            // The disk fields at 16 and 20 of the zip64 record must be zero, as in the classic
            // record.
            if (Get32(rec + 16) != 0 || Get32(rec + 20) != 0) return 2;
            count = Get64(rec + 32);
            cdSize = Get64(rec + 40);
            cdOffset = Get64(rec + 48);
        }
    }
    // Ensures that cdOffset + cdSize <= endOfCd without overflowing, which also bounds the
    // directory allocation by the file size.
    if (cdSize > endOfCd || cdOffset > endOfCd - cdSize) return 2;
    // Bytes in front of the archive (a self-extractor) shift every offset.
    std::uint64_t shift = endOfCd - cdSize - cdOffset;
    std::uint64_t cdStart = cdOffset + shift;
    // Each central record takes at least 46 bytes, which bounds count and so the reserve below.
    if (count > cdSize / 46 + 1) return 2;  // a count the directory cannot hold

    std::string cd;
    try {
        cd.resize(cdSize);
    } catch (const std::bad_alloc&) {
        return 4;
    }
    if (cdSize && !ReadAt(fd, cd.data(), cdSize, cdStart)) return 2;
    auto c = reinterpret_cast<const unsigned char*>(cd.data());
    std::size_t pos = 0;
    out.entries.clear();
    out.entries.reserve(count);
    // The parse stops at the first position that lacks a full 46-byte header or the central
    // signature.
    while (pos + 46 <= cd.size() && Get32(c + pos) == kCentralSig) {
        const unsigned char* r = c + pos;
        std::size_t n = Get16(r + 28), m = Get16(r + 30), k = Get16(r + 32);
        if (pos + 46 + n + m + k > cd.size()) return 2;
        OldEntry oe;
        CentralEntry& e = oe.cd;
        e.madeBy = Get16(r + 4);
        e.needed = Get16(r + 6);
        e.flags = Get16(r + 8);
        e.method = Get16(r + 10);
        e.time = Get16(r + 12);
        e.date = Get16(r + 14);
        e.crc = Get32(r + 16);
        e.csize = Get32(r + 20);
        e.usize = Get32(r + 24);
        e.disk = Get16(r + 34);
        e.internalAttr = Get16(r + 36);
        e.externalAttr = Get32(r + 38);
        e.offset = Get32(r + 42);
        e.name.assign(cd, pos + 46, n);
        std::string extra(cd, pos + 46 + n, m);
        // ApplyZip64 runs before the disk check, so a disk number held in the zip64 block is the
        // one tested.
        ApplyZip64(extra, e, e.usize == 0xFFFFFFFF, e.csize == 0xFFFFFFFF,
                   e.offset == 0xFFFFFFFF, e.disk == 0xFFFF);
        if (e.disk != 0) return 2;
        // The stored extra has no zip64 block; BuildCentralRecord adds a fresh one when the values
        // need it.
        e.extra = StripZip64(extra);
        e.comment.assign(cd, pos + 46 + n + m, k);
        oe.hasUnixTime = FindUnixTime(e.extra, oe.unixTime);
        pos += 46 + n + m + k;

        // The local header: its own name and extra lengths decide where the
        // data starts; a data descriptor may follow the data.
        std::uint64_t at = e.offset + shift;
        unsigned char lh[30];
        if (at > out.fileSize || !ReadAt(fd, lh, 30, at) || Get32(lh) != kLocalSig) return 2;
        // The local header's own name and extra lengths, which can differ from the central ones,
        // place the data; the data must end before the directory starts.
        std::uint64_t dataEnd = at + 30 + Get16(lh + 26) + Get16(lh + 28) + e.csize;
        if (dataEnd > cdStart) return 2;
        std::uint64_t span = dataEnd - at;
        // Flag bit 3 means a descriptor of CRC and both sizes follows: 12 bytes, 20 with 8-byte
        // sizes, plus 4 when its optional signature is present (for example 16 for a small entry
        // with a signature).
        if (e.flags & 8) {
            unsigned char sig[4];
            bool zip64 = e.csize >= 0xFFFFFFFF || e.usize >= 0xFFFFFFFF;
            std::uint64_t dd = zip64 ? 20 : 12;
            if (dataEnd + 4 <= cdStart && ReadAt(fd, sig, 4, dataEnd) && Get32(sig) == kDescriptorSig)
                dd += 4;
            if (dataEnd + dd > cdStart) return 2;
            span += dd;
        }
        // The offset is now absolute in the file, with the shift already added.
        e.offset = at;
        oe.span = span;
        out.entries.push_back(std::move(oe));
    }
    // Leftover directory bytes are accepted only once count entries have been read; fewer entries
    // are fine when the directory was consumed exactly.
    if (pos != cd.size() && out.entries.size() < count) return 2;
    out.prefix = cdStart;
    // prefix becomes the lowest local header position, or the directory start when there are no
    // entries.
    for (const OldEntry& oe : out.entries) out.prefix = std::min(out.prefix, oe.cd.offset);
    return 0;
}

// ---------------------------------------------------------------------------

void ToDosTime(std::int64_t t, std::uint16_t& time, std::uint16_t& date) {
    time_t tt = time_t(t);
    struct tm lt {};
    // A time that localtime_r cannot convert, or one before year 80 of tm (the DOS epoch), gets
    // the earliest DOS date.
    if (!localtime_r(&tt, &lt) || lt.tm_year < 80) {
        time = 0;
        date = (1 << 5) | 1;  // 1980-01-01
        return;
    }
    // tm_year 207 is the highest the 7-bit year field holds (80 + 127), so later times are clamped
    // to its last second.
    if (lt.tm_year > 207) lt = tm{59, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
    // Seconds are stored halved, so 14:30:45 becomes (14 << 11) | (30 << 5) | 22 = 29654, and
    // reading it back gives 44 seconds.
    time = std::uint16_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    date = std::uint16_t(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
}

std::int64_t FromDosTime(std::uint16_t time, std::uint16_t date) {
    struct tm lt {};
    lt.tm_year = (date >> 9) + 80;
    lt.tm_mon = ((date >> 5) & 15) - 1;
    lt.tm_mday = date & 31;
    lt.tm_hour = time >> 11;
    lt.tm_min = (time >> 5) & 63;
    lt.tm_sec = (time & 31) * 2;
    // tm_isdst -1 lets mktime decide daylight saving; the result is local time, and mktime's -1
    // failure value passes through.
    lt.tm_isdst = -1;
    return std::int64_t(mktime(&lt));
}

std::string DateText(std::uint16_t time, std::uint16_t date) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
    unsigned month = (date >> 5) & 15;
    // A month field outside 1..12 is shown with the first month's name; the day and hour are
    // printed unchecked.
    const char* name = (month >= 1 && month <= 12) ? kMonths[month - 1] : kMonths[0];
    char text[64];
    snprintf(text, sizeof text, "%2u %s %u %2u:%02u", unsigned(date & 31), name,
             unsigned((date >> 9) + 1980), unsigned(time >> 11), unsigned((time >> 5) & 63));
    return text;
}

bool WriteAll(int fd, const void* data, std::size_t n) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write that takes no bytes is reported as ENOSPC, so that callers always see an
            // errno.
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// The same as WriteAll, but at an explicit offset through pwrite, so the descriptor's file
// position does not move.
bool PWriteAll(int fd, const void* data, std::size_t n, std::uint64_t at) {
    auto p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, off_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= std::size_t(w);
        at += std::uint64_t(w);
    }
    return true;
}

bool CopyRange(int from, std::uint64_t at, int to, std::uint64_t n) {
    // The kernel copies without a trip through user space when it can.
    off_t in = off_t(at);
    while (n > 0) {
        // The kernel advances in; a null output offset writes at and advances to's file position.
        // Each call copies at most 1 GiB.
        ssize_t r = copy_file_range(from, &in, to, nullptr, std::size_t(std::min<std::uint64_t>(n, 1u << 30)), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n -= std::uint64_t(r);
    }
    if (n == 0) return true;
    // The fallback goes on from wherever copy_file_range stopped, through a 1 MiB buffer kept per
    // thread.
    static thread_local std::vector<char> buf(1 << 20);
    while (n > 0) {
        std::size_t want = std::size_t(std::min<std::uint64_t>(n, buf.size()));
        if (!ReadAt(from, buf.data(), want, std::uint64_t(in))) {
            // A failed or short read is reported as EIO, since ReadAt gives no errno at end of
            // file.
            errno = EIO;
            return false;
        }
        if (!WriteAll(to, buf.data(), want)) return false;
        in += off_t(want);
        n -= want;
    }
    return true;
}

}  // namespace zipw
