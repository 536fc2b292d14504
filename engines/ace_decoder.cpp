// Decoding of ace entry data.
#include "engines/ace_decoder.h"

#include <algorithm>
#include <vector>

#include "engines/ace_blocks.h"

namespace wyace {

namespace {
// Output is handed on in blocks of this size, so progress moves smoothly
// and memory stays flat whatever size a header declares.
constexpr std::size_t kBlock = 256 * 1024;
}  // namespace

bool AceDecoder::Supports(std::uint8_t method) { return method == kMethodStored; }

DecodeStatus AceDecoder::Decode(std::uint8_t method, std::uint64_t size, PackedSource& in, ByteSink& out,
                                std::uint32_t& crc) {
    crc = kAceCrcStart;
    if (method == kMethodStored) return Copy(size, in, out, crc);
    return DecodeStatus::Unsupported;
}

DecodeStatus AceDecoder::Copy(std::uint64_t size, PackedSource& in, ByteSink& out, std::uint32_t& crc) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kBlock)));
    std::uint64_t left = size;
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        std::size_t got = 0;
        if (!in.Read(buf.data(), want, got)) return DecodeStatus::ReadError;
        if (got == 0) return DecodeStatus::Truncated;
        crc = AceCrcUpdate(crc, buf.data(), got);
        if (!out.Put(buf.data(), got)) return DecodeStatus::Stopped;
        left -= got;
    }
    // A stored entry holds exactly its bytes; anything more is damage.
    std::uint8_t extra = 0;
    std::size_t got = 0;
    if (!in.Read(&extra, 1, got)) return DecodeStatus::ReadError;
    return got == 0 ? DecodeStatus::Ok : DecodeStatus::Overlong;
}

}  // namespace wyace
