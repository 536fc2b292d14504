// Turns the packed data of one ace entry into its bytes.
//
// The packed data comes from a source that may span volumes; the bytes go
// to a sink in blocks, with the running CRC kept here.  Stored entries are
// copied.  The LZ77 and "blocked" methods are reported as unsupported: the
// decoder answers Unsupported before it reads anything, so the caller can
// step over the entry and tell the user instead of writing wrong bytes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace wyace {

// Where packed bytes come from.  Read returns false on a read error;
// `got` 0 with true means the entry's data has ended.
class PackedSource {
public:
    virtual ~PackedSource() = default;
    virtual bool Read(std::uint8_t* buf, std::size_t want, std::size_t& got) = 0;
};

// Where decoded bytes go.  Put returns false to stop the decoding; the
// sink remembers why.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool Put(const std::uint8_t* data, std::size_t n) = 0;
};

enum class DecodeStatus {
    Ok,           // all `size` bytes produced; check the CRC
    Unsupported,  // a method this decoder does not know; nothing was read
    ReadError,
    Truncated,    // the packed data ended before `size` bytes came out
    Overlong,     // more packed data than a stored entry of `size` bytes can hold
    Stopped,      // the sink refused a block
};

class AceDecoder {
public:
    // True for the methods Decode can produce bytes for.
    static bool Supports(std::uint8_t method);

    // Decodes one entry of `size` bytes packed with `method`.  `crc` is the
    // format's CRC register over the bytes handed to the sink.
    DecodeStatus Decode(std::uint8_t method, std::uint64_t size, PackedSource& in, ByteSink& out,
                        std::uint32_t& crc);

private:
    DecodeStatus Copy(std::uint64_t size, PackedSource& in, ByteSink& out, std::uint32_t& crc);
};

}  // namespace wyace
