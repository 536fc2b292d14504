// Decoding of ace entry data.
//
// Why it works as it does:
//   - The decoder is a state machine stepped by the caller's loop: each step
//     makes a bounded amount of output (a part of an LZ77 run, one DELTA
//     block, one PIC line, a run of samples) and keeps where it stands in
//     BlockedState; the first error is kept and every later step returns it.
//   - An LZ77 block is decoded ahead as a whole, symbols and extra bits,
//     before any of it is used.  The encoder works that way: when a type
//     code inside a block switches to SOUND or PIC, their data follows the
//     block's last symbol, and the symbols after the type code are used
//     once LZ77 comes back.
//   - A type code that directly follows a DELTA block belongs to it: the
//     switch applies after the block, not inside the next one.  Anywhere
//     else a type code applies where it stands.
//   - The window is always the largest the format allows (4 MB), whatever
//     an entry's parameter asks for: distances are checked against it, and
//     a solid archive needs no resizing between entries.  Everything the
//     entry makes in any sub-mode goes into it; DELTA and EXE keep the LZ77
//     bytes there, before their own transformation.
//   - EXE holds back the last four bytes of what it has, since a target
//     may not be complete yet; when the sub-mode ends, or the entry does,
//     the held bytes go out as they are.
#include "engines/ace/ace_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "engines/ace/ace_bits.h"
#include "engines/ace/ace_blocks.h"
#include "engines/ace/ace_models.h"

namespace wyace {

namespace {

// Output is handed on in blocks of about this size, so progress moves
// smoothly and memory stays flat whatever size a header declares.
constexpr std::size_t kBlock = 256 * 1024;
// Bytes one step of the blocked decoder makes at most (a DELTA block or a
// PIC line may be larger; both are bounded on their own).
constexpr std::size_t kStep = 64 * 1024;

// LZ77 symbols: 0..255 literals; 256..259 copies at one of the last four
// distances; 260..282 copies whose distance has (symbol - 260) bits; 283
// the type code that switches sub-modes (blocked method only).
constexpr unsigned kWindowBits = 22;
constexpr std::size_t kWindowSize = std::size_t{1} << kWindowBits;
constexpr unsigned kMainCodeBits = 11;
constexpr int kTypeCode = 260 + kWindowBits + 1;
constexpr unsigned kMainCodes = 260 + kWindowBits + 2;
constexpr unsigned kLengthCodes = 255;

// Sub-modes of the blocked method.
enum Mode : std::uint8_t {
    kModeLz77 = 0,
    kModeDelta = 1,
    kModeExe = 2,
    kModeSound8 = 3,
    kModeSound32b = 6,
    kModePic = 7,
};

struct ModeSwitch {
    std::uint8_t mode = kModeLz77;
    std::uint8_t arg = 0;     // DELTA: distance between planes; EXE: 0 for 16-bit targets
    std::uint32_t length = 0;  // DELTA: bytes in one block
};

struct Symbol {
    std::uint16_t code;
    std::uint16_t length;  // copy length code; for a type code its mode and argument
    std::uint32_t dist;    // copy distance; for a type code the DELTA length
};

bool IsSound(std::uint8_t m) { return m >= kModeSound8 && m <= kModeSound32b; }

}  // namespace

// Everything one archive's decoding keeps between steps and entries.
struct BlockedState {
    // ---- the LZ77 engine ----
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(kWindowSize, 0);
    std::uint64_t written = 0;  // bytes ever put into the window
    HuffTable mainTable, lengthTable;
    std::vector<Symbol> block;  // the current block, decoded ahead as a whole
    std::size_t blockAt = 0;
    std::uint32_t history[4] = {0, 0, 0, 0};  // last distances, newest last
    std::uint32_t copyLeft = 0, copyDist = 0;  // a copy not finished yet

    // ---- the entry ----
    BitReader bits;
    bool blocked = false;
    ModeSwitch mode;
    std::optional<ModeSwitch> pendingMode;  // met inside a DELTA block
    std::uint8_t lastDelta = 0;
    std::vector<std::uint8_t> gather;  // a DELTA block being collected
    std::vector<std::uint8_t> exeHeld; // EXE output whose targets may not be complete
    std::uint64_t exeBase = 0;         // entry offset of exeHeld[0]
    std::uint64_t emitted = 0;         // entry bytes made so far (queued included)
    std::vector<std::uint8_t> out;     // made, not handed on yet
    std::size_t outAt = 0;
    SoundModel sound;
    PicModel pic;
    std::vector<std::uint8_t> line;
    DecodeStatus error = DecodeStatus::Ok;  // sticky

    void Put(std::uint8_t b) { window[written++ & (kWindowSize - 1)] = b; }
    void PutAll(const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            const std::size_t at = written & (kWindowSize - 1);
            const std::size_t k = std::min(n, kWindowSize - at);
            std::copy(p, p + k, window.begin() + static_cast<std::ptrdiff_t>(at));
            written += k;
            p += k;
            n -= k;
        }
    }

    void StartEntry(PackedSource& in, bool isBlocked) {
        bits.Start(&in);
        blocked = isBlocked;
        block.clear();
        blockAt = 0;
        std::fill(std::begin(history), std::end(history), 0u);
        copyLeft = 0;
        mode = ModeSwitch{};
        pendingMode.reset();
        lastDelta = 0;
        gather.clear();
        exeHeld.clear();
        exeBase = 0;
        emitted = 0;
        out.clear();
        outAt = 0;
        error = DecodeStatus::Ok;
    }

    bool Fail(DecodeStatus s) {
        if (error == DecodeStatus::Ok) error = bits.ReadError() ? DecodeStatus::ReadError : s;
        return false;
    }
    bool BitsFailed() {
        if (!bits.Failed()) return false;
        return !Fail(DecodeStatus::Truncated);
    }

    // Reads the argument bits that follow a type code.
    ModeSwitch ReadMode() {
        ModeSwitch m;
        m.mode = static_cast<std::uint8_t>(bits.Get(8));
        if (m.mode == kModeDelta) {
            m.arg = static_cast<std::uint8_t>(bits.Get(8));
            m.length = bits.Get(17);
        } else if (m.mode == kModeExe) {
            m.arg = static_cast<std::uint8_t>(bits.Get(8));
        }
        return m;
    }

    // Reads the next block: two tables, a 15-bit symbol count and the
    // symbols with their extra bits.
    bool ReadBlock() {
        if (!mainTable.Read(bits, kMainCodeBits, kMainCodes) || !lengthTable.Read(bits, kMainCodeBits, kLengthCodes))
            return BitsFailed() ? false : Fail(DecodeStatus::Corrupt);
        const unsigned count = bits.Get(15);
        block.resize(count);
        blockAt = 0;
        for (unsigned i = 0; i < count; ++i) {
            Symbol& s = block[i];
            const int code = mainTable.Decode(bits);
            if (code < 0) return BitsFailed() ? false : Fail(DecodeStatus::Corrupt);
            s.code = static_cast<std::uint16_t>(code);
            s.length = 0;
            s.dist = 0;
            if (code == kTypeCode) {
                ModeSwitch m = ReadMode();
                s.length = static_cast<std::uint16_t>(m.mode | (m.arg << 8));
                s.dist = m.length;
            } else if (code > 259) {
                // The distance's top bit is implied by its width.
                const unsigned width = static_cast<unsigned>(code - 260);
                s.dist = width < 2 ? width : bits.Get(width - 1) + (1u << (width - 1));
                const int len = lengthTable.Decode(bits);
                if (len < 0) return BitsFailed() ? false : Fail(DecodeStatus::Corrupt);
                s.length = static_cast<std::uint16_t>(len);
            } else if (code > 255) {
                const int len = lengthTable.Decode(bits);
                if (len < 0) return BitsFailed() ? false : Fail(DecodeStatus::Corrupt);
                s.length = static_cast<std::uint16_t>(len);
            }
            if (bits.Failed()) return !BitsFailed();
        }
        return true;
    }

    // Makes up to `want` LZ77 bytes at the end of `dst`.  Stops early at a
    // type code and returns it in `next`.  When `want` ends a DELTA block
    // (`blockEnd`), a type code that follows in the same block is taken as
    // well, so the switch happens where the encoder put it.
    bool Lz77(std::vector<std::uint8_t>& dst, std::size_t want, std::optional<ModeSwitch>& next, bool blockEnd) {
        next.reset();
        std::size_t made = 0;
        while (made < want) {
            // State: a copy is under way.
            if (copyLeft > 0) {
                const std::size_t n = std::min<std::size_t>(copyLeft, want - made);
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint8_t b = window[(written - copyDist) & (kWindowSize - 1)];
                    Put(b);
                    dst.push_back(b);
                }
                copyLeft -= static_cast<std::uint32_t>(n);
                made += n;
                continue;
            }
            // State: the block is used up; read the next.
            if (blockAt == block.size()) {
                if (!ReadBlock()) return false;
                if (block.empty() && BitsFailed()) return false;
                continue;
            }
            // State: the next symbol.
            const Symbol s = block[blockAt++];
            if (s.code < 256) {
                Put(static_cast<std::uint8_t>(s.code));
                dst.push_back(static_cast<std::uint8_t>(s.code));
                ++made;
            } else if (s.code == kTypeCode) {
                next = ModeSwitch{static_cast<std::uint8_t>(s.length & 0xFF), static_cast<std::uint8_t>(s.length >> 8), s.dist};
                return true;
            } else if (!StartCopy(s)) {
                return false;
            }
        }
        // State: enough bytes; a type code right behind them is part of
        // this run.  When a copy ran past `want` at the end of a block, the
        // next block is read to see.
        if (!blockEnd) return true;
        if (copyLeft > 0 && blockAt == block.size() && !ReadBlock()) return false;
        if (blockAt < block.size() && block[blockAt].code == kTypeCode) {
            const Symbol s = block[blockAt++];
            next = ModeSwitch{static_cast<std::uint8_t>(s.length & 0xFF), static_cast<std::uint8_t>(s.length >> 8), s.dist};
        }
        return true;
    }

    bool StartCopy(const Symbol& s) {
        std::uint32_t dist;
        std::uint32_t len = s.length;
        if (s.code > 259) {
            dist = s.dist;
            std::copy(history + 1, history + 4, history);
            history[3] = dist;
            len += dist <= 255 ? 2 : dist <= 8191 ? 3 : 4;
        } else {
            // 256 is the newest distance, 259 the oldest; the one used
            // becomes the newest.
            const unsigned back = s.code - 256u;
            const unsigned at = 3 - back;
            dist = history[at];
            std::copy(history + at + 1, history + 4, history + at);
            history[3] = dist;
            len += back > 1 ? 3 : 2;
        }
        if (dist >= kWindowSize) return Fail(DecodeStatus::Corrupt);
        copyDist = dist + 1;
        copyLeft = len;
        return true;
    }

    // Takes a new sub-mode.  SOUND and PIC start over when entered from
    // another mode; leaving EXE lets its held bytes go as they are.
    bool Switch(const ModeSwitch& next) {
        if (next.mode > kModePic) return Fail(DecodeStatus::Corrupt);
        if (mode.mode == kModeExe && next.mode != kModeExe) FlushExe();
        if (next.mode != mode.mode) {
            if (IsSound(next.mode)) sound.Start(static_cast<unsigned>(next.mode - kModeSound8));
            if (next.mode == kModePic && !pic.Start(bits)) return BitsFailed() ? false : Fail(DecodeStatus::Corrupt);
        }
        if (next.mode == kModeDelta && (next.arg == 0 || next.length == 0 || next.length % next.arg != 0))
            return Fail(DecodeStatus::Corrupt);
        if (IsSound(next.mode)) sound.NewRun();
        if (next.mode == kModeExe && mode.mode != kModeExe) exeBase = emitted;
        mode = next;
        return true;
    }

    void Emit(const std::uint8_t* p, std::size_t n) {
        out.insert(out.end(), p, p + n);
        emitted += n;
    }

    void FlushExe() {
        Emit(exeHeld.data(), exeHeld.size());
        exeHeld.clear();
        exeBase = emitted;
    }

    // Makes 16- or 32-bit call targets (after E8) and 16-bit jump targets
    // (after E9) relative again.  A target is touched only when all five
    // bytes from its opcode are there; the rest waits for more output.
    void TranslateExe(bool final) {
        std::size_t i = 0;
        const std::size_t n = exeHeld.size();
        std::uint8_t* b = exeHeld.data();
        while (i + 4 < n) {
            const std::uint32_t pos = static_cast<std::uint32_t>(exeBase + i);
            if (b[i] == 0xE8 && mode.arg != 0) {
                std::uint32_t v = b[i + 1] | (b[i + 2] << 8) | (b[i + 3] << 16) | (static_cast<std::uint32_t>(b[i + 4]) << 24);
                v -= pos;
                for (int k = 0; k < 4; ++k) b[i + 1 + k] = static_cast<std::uint8_t>(v >> (8 * k));
                i += 5;
            } else if (b[i] == 0xE8 || b[i] == 0xE9) {
                std::uint16_t v = static_cast<std::uint16_t>(b[i + 1] | (b[i + 2] << 8));
                v = static_cast<std::uint16_t>(v - pos);
                b[i + 1] = static_cast<std::uint8_t>(v);
                b[i + 2] = static_cast<std::uint8_t>(v >> 8);
                i += 3;
            } else {
                ++i;
            }
        }
        if (final) i = n;
        Emit(b, std::min(i, n));
        exeHeld.erase(exeHeld.begin(), exeHeld.begin() + static_cast<std::ptrdiff_t>(std::min(i, n)));
        exeBase = emitted;
    }

    // One step of the blocked method (or of plain LZ77): makes some bytes
    // of the `left` still owed.  False on an error (sticky).
    bool Step(std::uint64_t left) {
        if (error != DecodeStatus::Ok) return false;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kStep));
        std::optional<ModeSwitch> next;
        switch (blocked ? mode.mode : std::uint8_t{kModeLz77}) {
        case kModeLz77: {
            // State: plain LZ77 output.
            std::vector<std::uint8_t> tmp;
            tmp.reserve(want);
            if (!Lz77(tmp, want, next, false)) return false;
            Emit(tmp.data(), tmp.size());
            if (next) {
                if (!blocked) return Fail(DecodeStatus::Corrupt);  // no sub-modes in the first version
                return Switch(*next);
            }
            return true;
        }
        case kModeExe: {
            // State: LZ77 output gathered until call and jump targets are whole.
            const std::uint64_t held = exeHeld.size();
            if (held >= left) {
                TranslateExe(true);
                return true;
            }
            const std::size_t more = static_cast<std::size_t>(std::min<std::uint64_t>(left - held, kStep));
            if (!Lz77(exeHeld, more, next, false)) return false;
            TranslateExe(exeHeld.size() >= left);
            return next ? Switch(*next) : true;
        }
        case kModeDelta: {
            // State: one DELTA block collected, summed and regrouped.
            while (gather.size() < mode.length) {
                std::optional<ModeSwitch> met;
                if (!Lz77(gather, mode.length - gather.size(), met, true)) return false;
                if (met) pendingMode = met;
            }
            std::vector<std::uint8_t> regrouped(gather.size());
            const std::size_t planes = mode.arg, planeSize = gather.size() / planes;
            for (std::uint8_t& b : gather) {
                b = static_cast<std::uint8_t>(b + lastDelta);
                lastDelta = b;
            }
            for (std::size_t pos = 0; pos < planeSize; ++pos)
                for (std::size_t p = 0; p < planes; ++p) regrouped[pos * planes + p] = gather[p * planeSize + pos];
            gather.clear();
            Emit(regrouped.data(), regrouped.size());
            if (pendingMode) {
                ModeSwitch m = *pendingMode;
                pendingMode.reset();
                return Switch(m);
            }
            return true;
        }
        case kModePic: {
            // State: the next line of an image, or a type code.
            ModelResult r = pic.NextLine(bits, line);
            if (r == ModelResult::Damaged) return BitsFailed() ? false : Fail(DecodeStatus::Corrupt);
            if (r == ModelResult::TypeCode) {
                ModeSwitch m = ReadMode();
                return BitsFailed() ? false : Switch(m);
            }
            PutAll(line.data(), line.size());
            Emit(line.data(), line.size());
            return true;
        }
        default: {
            if (!IsSound(mode.mode)) return Fail(DecodeStatus::Corrupt);
            // State: samples until a type code.
            std::vector<std::uint8_t> tmp;
            tmp.reserve(want);
            for (std::size_t i = 0; i < want; ++i) {
                std::uint8_t b = 0;
                ModelResult r = sound.Next(bits, b);
                if (r == ModelResult::Damaged) {
                    Emit(tmp.data(), tmp.size());
                    return BitsFailed() ? false : Fail(DecodeStatus::Corrupt);
                }
                if (r == ModelResult::TypeCode) {
                    Emit(tmp.data(), tmp.size());
                    ModeSwitch m = ReadMode();
                    return BitsFailed() ? false : Switch(m);
                }
                Put(b);
                tmp.push_back(b);
            }
            Emit(tmp.data(), tmp.size());
            return !BitsFailed();
        }
        }
    }
};

AceDecoder::AceDecoder() = default;
AceDecoder::~AceDecoder() = default;

bool AceDecoder::Supports(std::uint8_t method) {
    return method == kMethodStored || method == kMethodLz77 || method == kMethodBlocked;
}

DecodeStatus AceDecoder::Decode(std::uint8_t method, std::uint16_t parameter, std::uint64_t size, PackedSource& in,
                                ByteSink& out, std::uint32_t& crc) {
    (void)parameter;  // the window is always the largest the format allows
    crc = kAceCrcStart;
    if (method == kMethodStored) return Copy(size, in, out, crc);
    if (method == kMethodLz77 || method == kMethodBlocked) return Unpack(method == kMethodBlocked, size, in, out, crc);
    return DecodeStatus::Unsupported;
}

DecodeStatus AceDecoder::Copy(std::uint64_t size, PackedSource& in, ByteSink& out, std::uint32_t& crc) {
    if (!m_state) m_state = std::make_unique<BlockedState>();
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kBlock)));
    std::uint64_t left = size;
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
        std::size_t got = 0;
        if (!in.Read(buf.data(), want, got)) return DecodeStatus::ReadError;
        if (got == 0) return DecodeStatus::Truncated;
        crc = AceCrcUpdate(crc, buf.data(), got);
        // Stored bytes are part of the window of a solid archive too.
        m_state->PutAll(buf.data(), got);
        if (!out.Put(buf.data(), got)) return DecodeStatus::Stopped;
        left -= got;
    }
    // A stored entry holds exactly its bytes; anything more is damage.
    std::uint8_t extra = 0;
    std::size_t got = 0;
    if (!in.Read(&extra, 1, got)) return DecodeStatus::ReadError;
    return got == 0 ? DecodeStatus::Ok : DecodeStatus::Overlong;
}

DecodeStatus AceDecoder::Unpack(bool blocked, std::uint64_t size, PackedSource& in, ByteSink& out,
                                std::uint32_t& crc) {
    if (!m_state) m_state = std::make_unique<BlockedState>();
    BlockedState& s = *m_state;
    s.StartEntry(in, blocked);
    std::uint64_t done = 0;
    while (done < size) {
        if (s.outAt == s.out.size()) {
            s.out.clear();
            s.outAt = 0;
            if (s.emitted >= size) break;
            if (!s.Step(size - s.emitted)) {
                // What was made before the failure is still handed on (a
                // test reports the entry; an extraction drops the file).
                if (s.out.empty()) return s.error;
            }
            if (s.out.empty()) continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(s.out.size() - s.outAt, size - done));
        crc = AceCrcUpdate(crc, s.out.data() + s.outAt, n);
        if (!out.Put(s.out.data() + s.outAt, n)) return DecodeStatus::Stopped;
        s.outAt += n;
        done += n;
        if (s.error != DecodeStatus::Ok && s.outAt == s.out.size()) return s.error;
    }
    return DecodeStatus::Ok;
}

// ---- comments ----

bool UnpackComment(const std::uint8_t* data, std::size_t size, std::string& text) {
    text.clear();
    class Bytes : public PackedSource {
    public:
        Bytes(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
        bool Read(std::uint8_t* buf, std::size_t want, std::size_t& got) override {
            got = std::min(want, m_n);
            std::copy(m_p, m_p + got, buf);
            m_p += got;
            m_n -= got;
            return true;
        }

    private:
        const std::uint8_t* m_p;
        std::size_t m_n;
    } src(data, size);
    BitReader bits;
    bits.Start(&src);
    const std::size_t want = bits.Get(15);
    HuffTable table;
    if (!table.Read(bits, kMainCodeBits, kMainCodes)) return false;
    // Where each sum of two neighbouring bytes was last seen.
    std::array<std::uint16_t, 511> seen{};
    std::string s;
    s.reserve(want);
    while (s.size() < want) {
        std::size_t from = 0;
        if (s.size() > 1) {
            const unsigned sum = static_cast<unsigned char>(s[s.size() - 1]) + static_cast<unsigned char>(s[s.size() - 2]);
            from = seen[sum];
            seen[sum] = static_cast<std::uint16_t>(s.size());
        }
        const int code = table.Decode(bits);
        if (code < 0 || bits.Failed()) return false;
        if (code < 256) {
            s += static_cast<char>(code);
        } else {
            for (int i = 0; i < code - 256 + 2; ++i) {
                const std::size_t at = from + static_cast<std::size_t>(i);
                if (at >= s.size()) return false;
                s += s[at];
            }
        }
    }
    s.resize(want);
    text = std::move(s);
    return true;
}

}  // namespace wyace
