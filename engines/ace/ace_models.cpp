// The SOUND and PIC sub-modes of the blocked ace method.
#include "engines/ace/ace_models.h"

#include <array>
#include <bit>
#include <cstdlib>

namespace wyace {

namespace {

// ---- SOUND ----

constexpr int kRunCodes = 32;                   // symbols below: zero runs
// The SOUND alphabet has 289 codes: 0 to 31 start zero runs, 32 to 287 carry a value (code minus
// 32), and 288 switches the mode.
constexpr int kSoundTypeCode = 256 + kRunCodes;  // then the mode changes
constexpr unsigned kSoundCodes = 256 + kRunCodes + 1;
constexpr unsigned kSoundCodeBits = 10;
// Variants 2 and 3 both have three channels but interleave them in different orders through
// kChannelOf.
constexpr unsigned kChannelCount[4] = {1, 2, 3, 3};
// Channel of each of four samples in a row, per variant.
constexpr unsigned kChannelOf[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 0, 2}, {1, 0, 2, 0}};

// Rough size of a difference: the bit length of its magnitude.
const std::array<int, 256>& SoundQuantizer() {
    // The table is indexed by a difference wrapped to a byte. For example, -3 wraps to 253, which
    // holds bit_width(3) = 2; index 0 holds 0 and index 128 holds 8.
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        for (int i = 1; i <= 128; ++i) t[static_cast<std::size_t>(i)] = t[static_cast<std::size_t>(256 - i)] = std::bit_width(static_cast<unsigned>(i));
        return t;
    }();
    return table;
}

// ---- PIC ----

constexpr int kContexts = 365;
constexpr int kHalveAt = 128;
// Image width the decoder accepts: a line is held twice in memory.
constexpr unsigned kMaxPicWidth = 1u << 20;
constexpr unsigned kMaxPicPlanes = 255;
// A Golomb-Rice value beyond this is damage, not data.
constexpr std::uint32_t kMaxRice = 1u << 24;

// difWidth gives the bit length of a byte-wrapped difference in zigzag form: +1 gives bit_width(2)
// = 2, and -1 (index 255) gives 1. q maps a gradient of -255..255 to -4..4, and q9 and q81 scale
// it so three gradients form a base-9 number of magnitude 0..364, one per context.
struct PicTables {
    int difWidth[256];
    int q[511], q9[511], q81[511];
    PicTables() {
        for (int i = 0; i < 128; ++i) difWidth[i] = std::bit_width(static_cast<unsigned>(2 * i));
        for (int i = -128; i < 0; ++i) difWidth[256 + i] = std::bit_width(static_cast<unsigned>(-2 * i - 1));
        for (int i = -255; i <= 255; ++i) {
            int v;
            if (i <= -21) v = -4;
            else if (i <= -7) v = -3;
            else if (i <= -3) v = -2;
            else if (i <= -1) v = -1;
            else if (i == 0) v = 0;
            else if (i < 3) v = 1;
            else if (i < 7) v = 2;
            else if (i < 21) v = 3;
            else v = 4;
            q[255 + i] = v;
            q9[255 + i] = 9 * v;
            q81[255 + i] = 81 * v;
        }
    }
};
const PicTables& Pic() {
    static const PicTables t;
    return t;
}

// Golomb-Rice decoding reads `bits` low bits, then each 1 bit adds 1 << bits until a 0 bit comes.
// With bits 2, the bits 1 0 then 1 1 0 give 2 + 4 + 4 = 10.
bool ReadRice(BitReader& in, unsigned bits, std::uint32_t& value) {
    value = bits ? in.Get(bits) : 0;
    while (in.Get(1) == 1) {
        value += 1u << bits;
        if (value > kMaxRice || in.Failed()) return false;
    }
    return !in.Failed();
}

}  // namespace

// ---- SOUND ----

void SoundModel::Start(unsigned variant) {
    // Only the low two bits choose the variant. Clearing m_blockLeft makes the first Symbol call
    // read fresh tables.
    m_variant = variant & 3;
    m_index = 0;
    for (Channel& c : m_channels) c = Channel{};
    m_tables.assign(kChannelCount[m_variant] * 3, HuffTable{});
    m_blockLeft = 0;
    m_damaged = false;
}

int SoundModel::Symbol(BitReader& in, unsigned model) {
    if (m_blockLeft == 0) {
        // A block header is three tables per channel, in channel order, then a 15-bit symbol
        // count.
        for (HuffTable& t : m_tables)
            if (!t.Read(in, kSoundCodeBits, kSoundCodes)) return -1;
        m_blockLeft = in.Get(15);
    }
    // A count of 0 serves on without end, as the encoder's reader does.
    --m_blockLeft;
    return m_tables[model].Decode(in);
}

int SoundModel::Predicted(const Channel& c) const {
    // The prediction is worked out in eighths: 8 times the last sample plus each coefficient times
    // its history term, then shifted back and wrapped to a byte.
    int sum = 8 * c.lastByte;
    for (int i = 0; i < 4; ++i) sum += c.coefficient[i] * c.difHistory[i];
    return (sum >> 3) & 0xFF;
}

void SoundModel::Adjust(Channel& c, int byte) {
    const auto& quant = SoundQuantizer();
    ++c.byteCount;
    // difSum[2i] collects the error with coefficient i one lower, difSum[2i+1] the error with it
    // one higher, and difSum[8] the error with no change.
    const int dif = (Predicted(c) - byte) * 8;
    for (int i = 0; i < 4; ++i) {
        c.difSum[2 * i] += std::abs(dif - c.difHistory[i]);
        c.difSum[2 * i + 1] += std::abs(dif + c.difHistory[i]);
    }
    c.difSum[8] += std::abs(dif);
    // predDifCount[0] measures the predictor's errors and [1] the errors of repeating the last
    // sample. Next falls back to the last sample when the predictor is doing worse.
    c.predDifCount[0] += quant[static_cast<std::size_t>((dif / 8) & 0xFF)];
    c.predDifCount[1] += quant[static_cast<std::size_t>((c.lastByte - byte) & 0xFF)];
    c.lastDelta = byte - c.lastByte;
    c.lastByte = byte;

    if ((c.byteCount & 0x1F) == 0) {
        // Every 32 samples the coefficient whose nudge would have done best
        // moves one step that way.
        int best = 0xFFFF, bestAt = 8;
        // Scanning down with <= sends ties to the lower index. If every sum is above 0xFFFF,
        // bestAt stays 8 and nothing moves. Coefficients stay within -17..17.
        for (int i = 8; i >= 0; --i) {
            if (c.difSum[i] <= best) {
                best = c.difSum[i];
                bestAt = i;
            }
            c.difSum[i] = 0;
        }
        if (bestAt != 8) {
            int& k = c.coefficient[bestAt >> 1];
            if ((bestAt & 1) == 0) {
                if (k >= -16) --k;
            } else {
                if (k <= 16) ++k;
            }
        }
        // Every 256 samples each count drops what it held at the previous checkpoint, so it covers
        // the last window plus the samples since.
        if ((c.byteCount & 0xFF) == 0)
            for (int i = 0; i < 2; ++i) {
                c.predDifCount[i] -= c.lastPredDifCount[i];
                c.lastPredDifCount[i] = c.predDifCount[i];
            }
    }
    // difHistory[0] is the latest first difference; [1] to [3] are the latest three second
    // differences, newest first.
    c.difHistory[3] = c.difHistory[2];
    c.difHistory[2] = c.difHistory[1];
    c.difHistory[1] = c.lastDelta - c.difHistory[0];
    c.difHistory[0] = c.lastDelta;
}

ModelResult SoundModel::Next(BitReader& in, std::uint8_t& out) {
    if (m_damaged) return ModelResult::Damaged;
    // Samples rotate over the channels four at a time; variant 1 takes them in the order 0 1 0 1.
    const unsigned channel = kChannelOf[m_variant][m_index & 3];
    Channel& c = m_channels[channel];
    int value = 0;
    if (c.state != 2) {
        // States 0 and 1 read a symbol: tables 0/1 for values (1 after a
        // run of large ones), table 2 for the value that ends a zero run.
        unsigned model = static_cast<unsigned>(c.state << 1);
        if (model == 0) model += static_cast<unsigned>(c.adaptUse);
        model += 3 * channel;
        c.code = Symbol(in, model);
        if (c.code < 0 || in.Failed()) {
            m_damaged = true;
            return ModelResult::Damaged;
        }
        // A type code leaves the channel state unchanged, and no sample is produced for it.
        if (c.code == kSoundTypeCode) return ModelResult::TypeCode;
    }
    if (c.state == 0) {
        if (c.code >= kRunCodes) {
            value = c.code - kRunCodes;
            // adaptCount decays by 7/8 per value. From 40, a value of 8 gives 35 + 8 = 43, which
            // moves to table 1.
            c.adaptCount = ((c.adaptCount * 7) >> 3) + value;
            c.adaptUse = c.adaptCount > 40 ? 1 : 0;
        } else {
            c.state = 2;  // a run of `code` + 1 zeros, then one value
        }
    } else if (c.state == 1) {
        value = c.code;
        c.state = 0;
    }
    // With code 2, three calls output zeros while code goes 2, 1, 0, and the last of them sets
    // state 1. The fourth call reads the closing value from table 2.
    if (c.state == 2) {
        if (c.code == 0)
            c.state = 1;
        else
            --c.code;
        value = 0;
    }
    // Zigzag to a signed byte: value 4 gives +2, and value 3 gives 255 - 1 = 254, which is -2.
    const int delta = (value & 1) ? 255 - (value >> 1) : value >> 1;
    const int predicted = c.predDifCount[0] > c.predDifCount[1] ? c.lastByte : Predicted(c);
    const int sample = (delta + predicted) & 0xFF;
    Adjust(c, sample);
    ++m_index;
    out = static_cast<std::uint8_t>(sample);
    return ModelResult::Value;
}

// ---- PIC ----

bool PicModel::Start(BitReader& in) {
    std::uint32_t width = 0, planes = 0;
    // The width is Rice coded with 12 low bits and the plane count with 2. Both are bounded before
    // any buffer is sized.
    if (!ReadRice(in, 12, width) || !ReadRice(in, 2, planes)) return false;
    if (width == 0 || width > kMaxPicWidth || planes == 0 || planes > kMaxPicPlanes) return false;
    m_width = width;
    m_planes = planes;
    // The extra m_planes bytes stay zero and serve as the edge when the pixel above-right, or the
    // byte before column 0, is read.
    m_last.assign(m_width + m_planes, 0);
    m_data.assign(m_width + m_planes, 0);
    m_contexts.assign(2 * kContexts, Context{});
    m_a = m_b = m_c = m_d = m_x = 0;
    return true;
}

int PicModel::Predict(int predictor) const {
    switch (predictor) {
    // The neighbours are m_a above, m_b left and m_c above-left; predictor 3 is the gradient a + b
    // - c wrapped to a byte.
    case 0: return m_a;
    case 1: return m_b;
    case 2: return (m_a + m_b) >> 1;
    default: return (m_a + m_b - m_c) & 0xFF;
    }
}

bool PicModel::PixelX(BitReader& in, Context& ctx) {
    const PicTables& t = Pic();
    ++ctx.used;
    // The Rice width follows the context's mean error. For example, an average of 20 over 4 uses
    // gives 5, which has a bit width of 3.
    const unsigned bits = static_cast<unsigned>(std::bit_width(static_cast<unsigned>(ctx.average / ctx.used)));
    if (bits > 24) return false;
    std::uint32_t raw = 0;
    if (!ReadRice(in, bits, raw)) return false;
    // Odd raw values are negative: raw 5 gives -3, and raw 4 gives +2.
    const int eps = (raw & 1) ? -static_cast<int>(raw >> 1) - 1 : static_cast<int>(raw >> 1);
    m_x = (Predict(ctx.predictor) + eps) & 0xFF;

    int best = 0;
    bool halve = false;
    // Each predictor is scored by the bit length of its error. The lowest score (ties go to the
    // lower index) predicts the next pixel here, and any score with bit 7 set halves all four.
    for (int i = 0; i < 4; ++i) {
        ctx.errors[i] += t.difWidth[(m_x - Predict(i)) & 0xFF];
        if (i == 0 || ctx.errors[i] < ctx.errors[best]) best = i;
        if (ctx.errors[i] & 0x80) halve = true;
    }
    if (halve)
        for (int& e : ctx.errors) e >>= 1;
    ctx.predictor = best;
    ctx.average += std::abs(eps);
    // At 128 uses, the count and the sum are both halved, so the mean stays the same while older
    // pixels weigh less.
    if (ctx.used == kHalveAt) {
        ctx.used >>= 1;
        ctx.average >>= 1;
    }
    return true;
}

ModelResult PicModel::NextLine(BitReader& in, std::vector<std::uint8_t>& line) {
    if (in.Get(1) == 0) return in.Failed() ? ModelResult::Damaged : ModelResult::TypeCode;
    const PicTables& t = Pic();
    const std::size_t span = m_width + m_planes;
    std::fill(m_data.begin(), m_data.end(), std::uint8_t{0});
    for (unsigned plane = 0; plane < m_planes; ++plane) {
        // The first plane is coded on its own; later planes may be coded
        // relative to the plane before (predictor 1 or 2).
        const int model = plane == 0 ? 0 : 1;
        const int predictor = plane == 0 ? 0 : static_cast<int>(in.Get(2));
        if (predictor == 3 && plane < m_width) return ModelResult::Damaged;
        // The offset is taken from the previous plane of the same pixel. With predictor 2 and a
        // byte of 200 it is (2200 >> 4) - 128 = 9.
        auto relative = [predictor](int prev) {
            return predictor == 1 ? prev - 128 : predictor == 2 ? ((prev * 11) >> 4) - 128 : 0;
        };
        const int prevAbove = m_last[(plane + span - 1) % span];
        m_d = m_last[plane];
        // Relative planes hold differences offset by 128, so their neighbours start at 128.
        if (predictor == 1 || predictor == 2) {
            m_a = m_b = m_c = m_x = 128;
            m_d = (m_d - relative(prevAbove)) & 0xFF;
        } else {
            m_a = m_b = m_c = m_x = 0;
        }
        // Columns of one plane step by the plane count, and the pixel above-right, m_d, shifts
        // into m_a and then into m_c.
        for (std::size_t col = plane; col < m_width; col += m_planes) {
            m_c = m_a;
            m_a = m_d;
            m_b = m_x;
            m_d = (m_last[m_planes + col] - relative(m_last[m_planes + col - 1])) & 0xFF;
            // The context is the magnitude of the quantized gradients d-a, a-c and c-b. Plane 0
            // uses the first kContexts contexts, and later planes use the second set.
            const int ctx = std::abs(t.q81[255 + m_d - m_a] + t.q9[255 + m_a - m_c] + t.q[255 + m_c - m_b]);
            if (!PixelX(in, m_contexts[static_cast<std::size_t>(model * kContexts + ctx)])) return ModelResult::Damaged;
            const int prev = m_data[col == 0 ? span - 1 : col - 1];
            m_data[col] = static_cast<std::uint8_t>((m_x + relative(prev)) & 0xFF);
        }
    }
    if (in.Failed()) return ModelResult::Damaged;
    // The swap keeps this line as the one above for the next call; only m_width bytes go out.
    std::swap(m_last, m_data);
    line.assign(m_last.begin(), m_last.begin() + m_width);
    return ModelResult::Value;
}

}  // namespace wyace
