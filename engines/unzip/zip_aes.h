// AES encryption of zip entries as the 0x9901 extra field describes it,
// shared by the unzip engine (reading) and the zip writer (writing).
//
//   encrypted entry data:  salt (8, 12 or 16 bytes) | password verifier (2)
//                          | encrypted data | authentication code (10)
//
// PBKDF2-HMAC-SHA1 with 1000 iterations turns the password and the salt
// into 2 * key length + 2 bytes: the AES key, the HMAC-SHA1 key and the
// verifier, in that order.  The data are encrypted with AES in counter mode
// whose 16-byte counter block is a little-endian number starting at 1; the
// authentication code is the first 10 bytes of HMAC-SHA1 over the encrypted
// data.  The primitives come from Nettle; this is only the format's glue.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace wyunzip {

class ZipAes {
public:
    static constexpr std::size_t kVerifierLength = 2;
    static constexpr std::size_t kCodeLength = 10;
    // Salt length for key strength 1, 2 or 3 (128, 192, 256-bit keys).
    static std::size_t SaltLength(int strength) { return 4u * (static_cast<unsigned>(strength) + 1); }

    ZipAes();
    ~ZipAes();
    ZipAes(const ZipAes&) = delete;
    ZipAes& operator=(const ZipAes&) = delete;

    // Derives the keys for `strength` from the password and the salt
    // (SaltLength bytes) and gives the password verifier.
    void Init(std::string_view password, int strength, const unsigned char* salt,
              unsigned char verifier[kVerifierLength]);
    // Counter-mode transform in place (the same for both directions).
    void Crypt(unsigned char* data, std::size_t n);
    // Adds encrypted bytes to the authentication.
    void Authenticate(const unsigned char* data, std::size_t n);
    // The authentication code of everything authenticated so far.
    void Code(unsigned char out[kCodeLength]);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace wyunzip
