// Turns the packed data of one ace entry into its bytes.
//
// The packed data comes from a source that may span volumes (and may be
// decrypted on the way); the bytes go to a sink in blocks, with the running
// CRC kept here.  Three methods exist:
//   - stored: the bytes as they are;
//   - LZ77 (the first version of the format): blocks of Huffman-coded
//     literals and copies out of a window of up to 4 MB;
//   - blocked (the second version): the same LZ77 blocks, in which a type
//     code switches between sub-modes: plain LZ77, EXE (LZ77 whose output has
//     x86 call and jump targets made relative again), DELTA (LZ77 output that
//     is summed up and regrouped from planes), SOUND (adaptive prediction of
//     1 to 3 interleaved 8-bit channels) and PIC (context-modelled lines of
//     an image).
//
// One decoder serves a whole archive: in a solid archive every entry goes
// on from the window the previous one left, so the entries must be decoded
// in order, the skipped ones included.  Memory stays bounded whatever sizes
// the headers declare: the window, one block of symbols, one DELTA block and
// one PIC line (whose width is limited).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    Corrupt,      // the packed data breaks the rules of its method
};

struct BlockedState;

class AceDecoder {
public:
    AceDecoder();
    ~AceDecoder();
    AceDecoder(const AceDecoder&) = delete;
    AceDecoder& operator=(const AceDecoder&) = delete;

    // True for the methods Decode can produce bytes for.
    static bool Supports(std::uint8_t method);

    // Decodes one entry of `size` bytes packed with `method`; `parameter`
    // is the file block's parameter field (its low 4 bits give the window
    // size).  `crc` is the format's CRC register over the bytes handed to
    // the sink.
    DecodeStatus Decode(std::uint8_t method, std::uint16_t parameter, std::uint64_t size, PackedSource& in,
                        ByteSink& out, std::uint32_t& crc);

private:
    DecodeStatus Copy(std::uint64_t size, PackedSource& in, ByteSink& out, std::uint32_t& crc);
    DecodeStatus Unpack(bool blocked, std::uint64_t size, PackedSource& in, ByteSink& out, std::uint32_t& crc);

    std::unique_ptr<BlockedState> m_state;
};

// Unpacks a comment as archive and file headers carry it: a 15-bit length,
// one Huffman table, and literals or short copies from the last place the
// same two-byte sum was seen.  False when the data is damaged.
bool UnpackComment(const std::uint8_t* data, std::size_t size, std::string& text);

}  // namespace wyace
