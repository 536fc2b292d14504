// CVOStreamFile: the compressed streams family on the shared libarchive handler.
#include "formats/stream_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "engines/libarchive/stream_decoder.h"
#include "platform/strings.h"

namespace {
constexpr unsigned kFilter = 16601;
}  // namespace

CVOStreamFile::CVOStreamFile() : CVOLaArchive(lareader::Family::Stream) {}

WY_ARCH_TYPE* CVOStreamFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"XZ", "TXZ", "BZ2", "TBZ", "TBZ2", "TB2", "ZST", "TZST", "LZ4", "LZ", "TLZ", "LZMA"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOStreamFile); };
    t->filter = WY_LoadString(kFilter);
    t->className = "CVOStreamFile";
    return t;
}

bool CVOStreamFile::Recognise(const unsigned char* head, std::size_t n) {
    auto starts = [&](std::initializer_list<unsigned char> sig) {
        return n >= sig.size() && std::equal(sig.begin(), sig.end(), head);
    };
    if (starts({0xFD, '7', 'z', 'X', 'Z', 0x00})) return true;           // xz
    if (starts({0x28, 0xB5, 0x2F, 0xFD})) return true;                   // zstd frame
    if (starts({0x04, 0x22, 0x4D, 0x18})) return true;                   // lz4 frame
    if (starts({'L', 'Z', 'I', 'P'})) return true;                       // lzip
    // bzip2: "BZh", the block size '1'..'9', then a block or the end-of-stream magic.
    if (n >= 10 && head[0] == 'B' && head[1] == 'Z' && head[2] == 'h' && head[3] >= '1' && head[3] <= '9') {
        static const unsigned char kBlock[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
        static const unsigned char kEnd[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
        return std::memcmp(head + 4, kBlock, 6) == 0 || std::memcmp(head + 4, kEnd, 6) == 0;
    }
    // lzma (the old stand-alone format) has no magic: its header's rule.
    return lareader::IsLzmaAloneHeader(head, n);
}
