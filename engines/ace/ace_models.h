// The SOUND and PIC sub-modes of the blocked ace method.
//
// SOUND: samples of 1 to 3 interleaved 8-bit channels, each predicted from
// its last bytes with coefficients that adapt every 32 samples; the
// differences are Huffman coded with three tables per channel (two for
// plain values, chosen by how large recent values were, one for the value
// that ends a run of zeros).  All tables of a block are sent together,
// followed by a 15-bit count of the symbols they serve.
//
// PIC: lines of an image of `width` bytes in `planes` interleaved planes;
// each byte is predicted from its neighbours in this and the line above,
// with the predictor chosen per context, and the error Golomb-Rice coded.
// A line starts with a 1 bit; a 0 bit instead announces a type code.
#pragma once
#include <cstdint>
#include <vector>

#include "engines/ace/ace_bits.h"

namespace wyace {

enum class ModelResult {
    Value,     // a byte came out
    TypeCode,  // a type code follows in the bits: the mode changes
    Damaged,
};

class SoundModel {
public:
    // Starts over for sub-mode `variant` 0..3 (8-bit, 16-bit, and the two
    // 32-bit layouts of the channels).
    void Start(unsigned variant);
    // A new run of samples begins (after any type code): the channel
    // pattern starts from its beginning.
    void NewRun() { m_index = 0; }
    ModelResult Next(BitReader& in, std::uint8_t& out);

private:
    struct Channel {
        int predDifCount[2] = {0, 0};
        int lastPredDifCount[2] = {0, 0};
        int difHistory[4] = {0, 0, 0, 0};
        int coefficient[4] = {0, 0, 0, 0};
        int difSum[9] = {};
        unsigned byteCount = 0;
        int lastByte = 0;
        int lastDelta = 0;
        int adaptCount = 0;
        int adaptUse = 0;
        int state = 0;  // 0 values, 1 the value after a run, 2 inside a run of zeros
        int code = 0;
    };
    int Predicted(const Channel& c) const;
    void Adjust(Channel& c, int byte);
    int Symbol(BitReader& in, unsigned model);

    unsigned m_variant = 0;
    unsigned m_index = 0;
    Channel m_channels[3];
    std::vector<HuffTable> m_tables;
    std::int64_t m_blockLeft = 0;
    bool m_damaged = false;
};

class PicModel {
public:
    // Reads the image's width and planes and starts over.
    bool Start(BitReader& in);
    // Decodes the next line into `line` (width bytes).
    ModelResult NextLine(BitReader& in, std::vector<std::uint8_t>& line);

private:
    struct Context {
        int used = 0;
        int predictor = 0;
        int average = 4;
        int errors[4] = {0, 0, 0, 0};
    };
    int Predict(int predictor) const;
    bool PixelX(BitReader& in, Context& ctx);

    unsigned m_width = 0, m_planes = 0;
    std::vector<std::uint8_t> m_last, m_data;
    std::vector<Context> m_contexts;  // two models of 365 contexts
    int m_a = 0, m_b = 0, m_c = 0, m_d = 0, m_x = 0;
};

}  // namespace wyace
