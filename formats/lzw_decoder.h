// CWYLzwDecoder: the decoder for .Z streams written by the Unix `compress`
// program.
//
// Stream layout:
//
//   byte 0   0x1F
//   byte 1   0x9D
//   byte 2   bits 0-4: maxbits (largest code width, 9..16)
//            bit  7:   block mode (code 256 clears the table)
//   byte 3.. variable-width codes packed least significant bit first
//
// Codes start 9 bits wide and grow by one bit each time the table fills the
// current width, up to maxbits.  The compressor writes its codes in groups of
// eight codes of one width (n bytes for width n) and pads an unfinished group
// to its full length whenever the width changes or the table is cleared, so
// the decoder skips the rest of such a group too; this is the one part of
// the format that differs from a textbook LZW bit stream.
//
// The decoder is resumable: Feed() takes the stream in pieces of any size
// (one byte at a time works), Finish() ends it.  Memory is fixed whatever the
// input: about 832 KiB of tables plus an output window of twice the output
// buffer size (at least 2 x 128 KiB).  Corrupt input (a code beyond the next
// free code, a string code before any literal, a header with maxbits above
// 16) gives a sticky error, never a crash; output still buffered at that
// point is dropped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class CWYLzwDecoder {
public:
    enum Status {
        LZW_OK = 0,
        LZW_BAD_MAGIC,       // bytes 0-1 are not 1F 9D, or maxbits > 16
        LZW_CORRUPT,         // an impossible code in the data
        LZW_SHORT_HEADER,    // the stream ended within its 3 header bytes
        LZW_WRITE_ERROR,     // the sink refused the output
    };
    // Receives decoded bytes; returns false to stop decoding (LZW_WRITE_ERROR).
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;

    // `outBufferSize` is how much output is collected before the sink gets
    // it (at least 128 KiB); the same amount of earlier output stays in
    // memory so that strings can be copied from it.
    explicit CWYLzwDecoder(Sink sink, std::size_t outBufferSize = 1 << 20);
    CWYLzwDecoder(const CWYLzwDecoder&) = delete;
    CWYLzwDecoder& operator=(const CWYLzwDecoder&) = delete;

    // Decodes the next piece of the stream.  False once the status is an
    // error (the error is sticky: later calls do nothing).
    bool Feed(const unsigned char* data, std::size_t size);
    // Ends the stream: bits left over that cannot form a whole code are
    // ignored, and buffered output goes to the sink.
    bool Finish();

    Status GetStatus() const { return m_status; }
    int MaxBits() const { return m_maxBits; }
    bool BlockMode() const { return m_blockMode; }
    std::uint64_t BytesOut() const { return m_base + m_used; }
    // How many strings were rebuilt from the table because their last copy
    // had already left the window (for tests and measurements).
    std::uint64_t TableWalks() const { return m_tableWalks; }

private:
    static constexpr unsigned kClear = 256;
    static constexpr unsigned kTableSize = 1u << 16;
    // No string is longer than this: every table entry is an older entry
    // plus one byte, so lengths stay below the number of entries.
    static constexpr std::size_t kMaxString = kTableSize;
    // Strings are copied in 16-byte steps that may run up to 15 bytes past
    // their end (into space not yet holding output).
    static constexpr std::size_t kCopySlack = 16;

    bool Fail(Status s);
    bool Flush();
    bool MakeRoom();
    bool WalkTable(unsigned code, unsigned len);

    Sink m_sink;
    Status m_status = LZW_OK;

    // Header state.
    unsigned m_headerSeen = 0;
    int m_maxBits = 0;
    bool m_blockMode = false;

    // Bit reader: `m_bits` holds `m_bitCount` unread bits, least significant
    // first; bits above them, if any, are the stream's next bits.
    std::uint64_t m_bits = 0;
    unsigned m_bitCount = 0;
    std::uint64_t m_skipBits = 0;     // padding still to drop
    unsigned m_codesInGroup = 0;      // codes read in the current group of eight

    // Table state.
    unsigned m_width = 9;
    unsigned m_maxCode = 511;
    unsigned m_maxMaxCode = 0;
    unsigned m_freeCode = 257;
    int m_prevCode = -1;              // -1 before the first code
    std::uint64_t m_prevAt = 0;       // where the previous string was written
    unsigned m_prevLen = 0;
    std::unique_ptr<std::uint64_t[]> m_at;      // output offset of a copy of each code's string
    std::unique_ptr<std::uint16_t[]> m_length;  // string length of each code
    std::unique_ptr<std::uint16_t[]> m_prefix;
    std::unique_ptr<unsigned char[]> m_suffix;

    // Output window: m_win[0] is output offset m_base; [0, m_flushed) went
    // to the sink already and is kept as history, [m_flushed, m_used) waits.
    std::unique_ptr<unsigned char[]> m_win;
    std::size_t m_history;            // bytes kept after a flush
    std::size_t m_capacity;           // room for output (plus kCopySlack)
    std::size_t m_used = 0;
    std::size_t m_flushed = 0;
    std::uint64_t m_base = 0;
    std::uint64_t m_tableWalks = 0;
};
