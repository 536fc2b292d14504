// Traditional zip decryption.
//
// The traditional ("ZipCrypto") scheme of the zip application note keeps
// three 32-bit keys, initialised from the password.  Each byte is decrypted
// with a stream byte derived from the third key, and the plain byte then
// updates all three keys.  An entry starts with 12 encrypted header bytes
// whose last plain byte checks the password (against the CRC's high byte, or
// the DOS time's high byte when the sizes follow the data).
#include <zlib.h>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

namespace {

std::uint32_t CrcByte(std::uint32_t crc, unsigned char b) {
    static const z_crc_t* table = get_crc_table();
    return static_cast<std::uint32_t>(table[(crc ^ b) & 0xFF]) ^ (crc >> 8);
}

}  // namespace

void ZipCrypto::Init(std::string_view password) {
    m_key[0] = 305419896u;
    m_key[1] = 591751049u;
    m_key[2] = 878082192u;
    for (char c : password) Update(static_cast<unsigned char>(c));
}

void ZipCrypto::Update(unsigned char plain) {
    m_key[0] = CrcByte(m_key[0], plain);
    m_key[1] = (m_key[1] + (m_key[0] & 0xFF)) * 134775813u + 1;
    m_key[2] = CrcByte(m_key[2], static_cast<unsigned char>(m_key[1] >> 24));
}

unsigned char ZipCrypto::Stream() const {
    unsigned temp = (m_key[2] | 2u) & 0xFFFFu;
    return static_cast<unsigned char>((temp * (temp ^ 1u)) >> 8);
}

void ZipCrypto::Decrypt(unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char plain = static_cast<unsigned char>(data[i] ^ Stream());
        Update(plain);
        data[i] = plain;
    }
}

}  // namespace wyunzip
