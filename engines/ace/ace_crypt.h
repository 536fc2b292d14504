// Decryption of encrypted ace entries.
//
// The key is one round of the SHA-1 compression function over the password
// in a single block of 16 little-endian words: the password bytes, a 0x80
// byte, zeros, and the password's length in bits as the last word.  The
// five state words, each written high byte first, make a 20-byte Blowfish
// key; the data is Blowfish in CBC mode with a zero start vector, blocks
// read as two little-endian words.  Every entry starts the chain anew, and
// its packed data (across volumes) is a whole number of blocks.
//
// Nothing in the archive checks the password: a wrong one turns into
// damaged data, which the decoder or the entry's CRC catches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engines/ace/ace_decoder.h"

namespace wyace {

// The 20-byte key for `password`; passwords longer than a block can hold
// (59 bytes) are cut there.
void AceKeyFromPassword(const std::string& password, std::uint8_t key[20]);

class DecryptingSource : public PackedSource {
public:
    DecryptingSource(PackedSource& inner, const std::string& password);
    ~DecryptingSource() override;
    bool Read(std::uint8_t* buf, std::size_t want, std::size_t& got) override;

private:
    struct Cipher;
    PackedSource& m_inner;
    std::unique_ptr<Cipher> m_cipher;
    std::uint8_t m_block[8] = {};
    std::size_t m_blockAt = 8;  // decrypted bytes of m_block already handed out
};

}  // namespace wyace
