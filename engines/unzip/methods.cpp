// Which compression methods this copy of the engine reads, and the dispatch
// of an entry's data to its decoder.
//
// The engine is compiled twice.  The self-extractor stub's copy must stay
// small and link nothing but zlib and the AES primitives: it reads what
// Corvane itself writes (stored, deflated, traditional or AES encryption)
// and the old methods every unzip program reads (shrunk, imploded).  The
// core library's copy is built with WYUNZIP_ALL_METHODS and adds the methods
// other archivers write:
//
//   method  name        decoder                      version needed
//     9     Deflate64   inflate64.cpp (our own)      2.1
//    12     bzip2       bunzip2.cpp (libbz2)         4.6
//    14     LZMA        unlzma.cpp (liblzma raw)     6.3
//    93     zstd        unzstd.cpp (libzstd)         6.3
//    95     xz          unxz.cpp (liblzma)           6.3
//    98     PPMd        unppmd.cpp (our own)         6.3
//
// AES encryption (method 99) hides the real method in the 0x9901 extra
// field, which ResolveAes reads before anything else looks at the method.
//
//   0x9901 extra field   offset  size
//     vendor version         0     2   1 (AE-1) or 2 (AE-2: no CRC stored)
//     vendor id              2     2   "AE"
//     key strength           4     1   1, 2, 3: 128, 192, 256 bits
//     real method            5     2
//
// The CRC of every byte extracted is computed here too: the core's copy
// takes libdeflate's, several times faster than zlib's on large entries.
#ifdef WYUNZIP_ALL_METHODS
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

std::uint32_t CrcUpdate(std::uint32_t crc, const unsigned char* data, std::size_t n) {
#ifdef WYUNZIP_ALL_METHODS
    return libdeflate_crc32(crc, data, n);
#else
    return static_cast<std::uint32_t>(crc32_z(crc, data, n));
#endif
}

namespace {

constexpr std::uint16_t kAesMethod = 99;
constexpr std::uint16_t kAesExtra = 0x9901;

// The version an entry of this method needs; 0 for a method we do not read.
unsigned MethodVersion(std::uint16_t method) {
    switch (method) {
    case 0: case 1: case 6: case 8: return 20;
#ifdef WYUNZIP_ALL_METHODS
    case 9: return 21;
    case 12: return 46;
    case 14: case 93: case 95: case 98: return 63;
#endif
    default: return 0;
    }
}

// Stored data: copied in blocks.
int CopyStored(EntryInput& in, EntryOutput& out) {
    unsigned char buf[kWindow];
    for (;;) {
        std::size_t n = in.Read(buf, sizeof buf);
        if (n == 0) break;
        if (!out.Write(buf, n)) break;
    }
    return 0;
}

}  // namespace

bool MethodKnown(std::uint16_t method) { return MethodVersion(method) != 0; }

bool VersionReadable(const Entry& e) {
    // 4.5 is zip64, which is read for every method; 5.1 is AES.
    unsigned allowed = MethodVersion(e.method);
    if (e.aesStrength != 0 && allowed < 51) allowed = 51;
    if (allowed < 20) allowed = 20;
    return e.needed <= allowed || e.needed == 45;
}

bool ResolveAes(Entry& e, std::string_view extra) {
    if (e.method != kAesMethod) return true;
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + i);
        std::uint16_t id = Get16(p), size = Get16(p + 2);
        if (i + 4 + size > extra.size()) break;
        if (id == kAesExtra) {
            if (size < 7 || p[6] != 'A' || p[7] != 'E') return false;
            std::uint16_t version = Get16(p + 4);
            std::uint8_t strength = p[8];
            if ((version != 1 && version != 2) || strength < 1 || strength > 3) return false;
            e.aesVersion = static_cast<std::uint8_t>(version);
            e.aesStrength = strength;
            e.method = Get16(p + 9);
            // Method 99 inside method 99 would be nonsense.
            return e.method != kAesMethod && e.encrypted;
        }
        i += 4u + size;
    }
    return false;
}

int Decode(const Entry& e, EntryInput& in, EntryOutput& out) {
    switch (e.method) {
    case 0: return CopyStored(in, out);
    case 1: return Unshrink(in, out);
    case 6: return Explode(in, out, e.flags, e.packedSize);
    case 8: return Inflate(in, out);
#ifdef WYUNZIP_ALL_METHODS
    case 9: return Inflate64(in, out);
    case 12: return Bunzip2(in, out);
    case 14: return UnLzma(in, out, e);
    case 93: return UnZstd(in, out, e);
    case 95: return UnXz(in, out);
    case 98: return UnPpmd(in, out);
#endif
    default: return kWarnMethod;
    }
}

}  // namespace wyunzip
