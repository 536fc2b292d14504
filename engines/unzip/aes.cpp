// AES-encrypted entries: the format's glue around Nettle's AES, SHA-1 HMAC
// and PBKDF2 (see zip_aes.h for the layout).
//
// The counter mode is done here because the format's counter is a
// little-endian number, where Nettle's counter mode counts big-endian.  The
// key stream is made a batch of counter blocks at a time so that AES runs
// over long buffers.
#include <nettle/aes.h>
#include <nettle/hmac.h>
#include <nettle/memops.h>
#include <nettle/pbkdf2.h>

#include <algorithm>
#include <cstring>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {
constexpr unsigned kIterations = 1000;
constexpr std::size_t kBatchBlocks = 256;  // key stream made per AES call
}  // namespace

struct ZipAes::State {
    int strength = 0;
    union {
        aes128_ctx k128;
        aes192_ctx k192;
        aes256_ctx k256;
    } key;
    hmac_sha1_ctx hmac;
    std::uint64_t counter = 0;                        // blocks made so far
    unsigned char stream[kBatchBlocks * AES_BLOCK_SIZE];
    std::size_t streamPos = sizeof stream;            // next unused key-stream byte

    void Refill() {
        std::memset(stream, 0, sizeof stream);
        for (std::size_t b = 0; b < kBatchBlocks; ++b) {
            std::uint64_t c = ++counter;
            unsigned char* block = stream + b * AES_BLOCK_SIZE;
            for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(c >> (8 * i));
        }
        switch (strength) {
        case 1: aes128_encrypt(&key.k128, sizeof stream, stream, stream); break;
        case 2: aes192_encrypt(&key.k192, sizeof stream, stream, stream); break;
        default: aes256_encrypt(&key.k256, sizeof stream, stream, stream); break;
        }
        streamPos = 0;
    }
};

ZipAes::ZipAes() : m_state(std::make_unique<State>()) {}
ZipAes::~ZipAes() = default;

void ZipAes::Init(std::string_view password, int strength, const unsigned char* salt,
                  unsigned char verifier[kVerifierLength]) {
    State& s = *m_state;
    s.strength = strength;
    const std::size_t keyLength = 8u * (static_cast<unsigned>(strength) + 1);
    unsigned char derived[2 * 32 + kVerifierLength];
    pbkdf2_hmac_sha1(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()),
                     kIterations, SaltLength(strength), salt, 2 * keyLength + kVerifierLength,
                     derived);
    switch (strength) {
    case 1: aes128_set_encrypt_key(&s.key.k128, derived); break;
    case 2: aes192_set_encrypt_key(&s.key.k192, derived); break;
    default: aes256_set_encrypt_key(&s.key.k256, derived); break;
    }
    hmac_sha1_set_key(&s.hmac, keyLength, derived + keyLength);
    std::memcpy(verifier, derived + 2 * keyLength, kVerifierLength);
    s.counter = 0;
    s.streamPos = sizeof s.stream;
}

void ZipAes::Crypt(unsigned char* data, std::size_t n) {
    State& s = *m_state;
    while (n > 0) {
        if (s.streamPos == sizeof s.stream) s.Refill();
        std::size_t take = std::min(n, sizeof s.stream - s.streamPos);
        memxor(data, s.stream + s.streamPos, take);
        s.streamPos += take;
        data += take;
        n -= take;
    }
}

void ZipAes::Authenticate(const unsigned char* data, std::size_t n) {
    hmac_sha1_update(&m_state->hmac, n, data);
}

void ZipAes::Code(unsigned char out[kCodeLength]) {
    hmac_sha1_digest(&m_state->hmac, kCodeLength, out);
}

// ---- the engine's side ----

bool AesDecryptor::Init(std::string_view password, int strength, const unsigned char* salt,
                        const unsigned char* verifier) {
    unsigned char expected[kVerifierLength];
    m_aes.Init(password, strength, salt, expected);
    return std::memcmp(expected, verifier, kVerifierLength) == 0;
}

void AesDecryptor::Decrypt(unsigned char* data, std::size_t n) {
    m_aes.Authenticate(data, n);
    m_aes.Crypt(data, n);
}

bool AesDecryptor::Authentic(const unsigned char* code) {
    unsigned char mine[kCodeLength];
    m_aes.Code(mine);
    return memeql_sec(mine, code, kCodeLength) != 0;
}

}  // namespace wyunzip
