// Traditional zip encryption (the stream cipher of the zip application
// note): three 32-bit keys seeded from the password and advanced by every
// plain byte.  It is weak by today's standards, but it is what every unzip
// program understands.
#include <array>
#include <mutex>
#include <random>

#include "engines/zipwriter/zip_writer_internal.h"

namespace zipw {

namespace {

const std::array<std::uint32_t, 256>& CrcTable() {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

inline std::uint32_t Crc1(std::uint32_t crc, unsigned char b) {
    return CrcTable()[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

// Header bytes must not repeat between entries or runs; one shared,
// well-seeded generator serves every worker.
unsigned char RandomByte() {
    static std::mutex lock;
    static std::mt19937 gen{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    return static_cast<unsigned char>(gen() >> 24);
}

}  // namespace

ZipCrypto::ZipCrypto(const std::string& password) : k0_(0x12345678), k1_(0x23456789), k2_(0x34567890) {
    for (unsigned char c : password) Update(c);
}

void ZipCrypto::Update(unsigned char c) {
    k0_ = Crc1(k0_, c);
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = Crc1(k2_, static_cast<unsigned char>(k1_ >> 24));
}

unsigned char ZipCrypto::Stream() const {
    std::uint32_t t = (k2_ | 2) & 0xFFFF;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}

void ZipCrypto::Encrypt(unsigned char* data, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char plain = data[i];
        data[i] = plain ^ Stream();
        Update(plain);
    }
}

void ZipCrypto::Header(unsigned char check, unsigned char out[12]) {
    for (int i = 0; i < 11; ++i) out[i] = RandomByte();
    out[11] = check;
    Encrypt(out, 12);
}

}  // namespace zipw
