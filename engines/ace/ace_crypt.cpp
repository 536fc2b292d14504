// Decryption of encrypted ace entries, over Nettle's Blowfish.
#include "engines/ace/ace_crypt.h"

#include <nettle/blowfish.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace wyace {

namespace {

constexpr std::size_t kMaxPassword = 59;  // 64 bytes less the 0x80 and the length word

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Swaps the bytes of each 32-bit word of an 8-byte block: the archive reads
// the halves little-endian, the cipher big-endian.
void SwapWords(std::uint8_t* b) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[7]);
    std::swap(b[5], b[6]);
}

}  // namespace

void AceKeyFromPassword(const std::string& password, std::uint8_t key[20]) {
    const std::size_t n = std::min(password.size(), kMaxPassword);
    std::uint8_t block[64] = {};
    std::memcpy(block, password.data(), n);
    block[n] = 0x80;
    std::uint32_t w[80];
    for (int i = 0; i < 15; ++i) w[i] = Le32(block + 4 * i);
    w[15] = static_cast<std::uint32_t>(n << 3);
    for (int i = 16; i < 80; ++i) w[i] = w[i - 16] ^ w[i - 14] ^ w[i - 8] ^ w[i - 3];  // no rotation here

    static constexpr std::uint32_t kStart[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::uint32_t a = kStart[0], b = kStart[1], c = kStart[2], d = kStart[3], e = kStart[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const std::uint32_t t = std::rotl(a, 5) + f + e + w[i] + k;
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = t;
    }
    const std::uint32_t h[5] = {a + kStart[0], b + kStart[1], c + kStart[2], d + kStart[3], e + kStart[4]};
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) key[4 * i + k] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * k));
}

struct DecryptingSource::Cipher {
    blowfish_ctx ctx;
    std::uint8_t chain[8] = {};  // the previous cipher block, as stored
};

DecryptingSource::DecryptingSource(PackedSource& inner, const std::string& password)
    : m_inner(inner), m_cipher(std::make_unique<Cipher>()) {
    std::uint8_t key[20];
    AceKeyFromPassword(password, key);
    // A weak key is still a usable one; the data decides.
    (void)blowfish_set_key(&m_cipher->ctx, sizeof key, key);
}

DecryptingSource::~DecryptingSource() = default;

bool DecryptingSource::Read(std::uint8_t* buf, std::size_t want, std::size_t& got) {
    got = 0;
    while (got < want) {
        if (m_blockAt == 8) {
            // State: a new cipher block, gathered across pieces of the entry.
            std::uint8_t cipher[8];
            std::size_t have = 0;
            while (have < 8) {
                std::size_t n = 0;
                if (!m_inner.Read(cipher + have, 8 - have, n)) return false;
                if (n == 0) break;
                have += n;
            }
            if (have == 0) return true;            // the data ended on a block
            if (have < 8) std::memset(cipher + have, 0, 8 - have);  // a torn last block decrypts to noise
            std::uint8_t plain[8];
            std::memcpy(plain, cipher, 8);
            SwapWords(plain);
            blowfish_decrypt(&m_cipher->ctx, 8, plain, plain);
            SwapWords(plain);
            for (int i = 0; i < 8; ++i) m_block[i] = plain[i] ^ m_cipher->chain[i];
            std::memcpy(m_cipher->chain, cipher, 8);
            m_blockAt = 0;
        }
        const std::size_t n = std::min(want - got, 8 - m_blockAt);
        std::memcpy(buf + got, m_block + m_blockAt, n);
        m_blockAt += n;
        got += n;
    }
    return true;
}

}  // namespace wyace
