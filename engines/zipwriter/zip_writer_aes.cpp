// AES-256 encryption of added entries, the stronger choice beside the
// traditional encryption (zip_writer_crypt.cpp).  The cryptography is the
// unzip engine's (engines/unzip/zip_aes.h), so what we write and what we read
// cannot drift apart.
//
// Every entry gets its own random salt: the counter mode's key stream must
// never repeat, and the salt makes every entry's key different even under
// one password.
#include <sys/random.h>

#include <cerrno>
#include <new>
#include <random>

#include "engines/zipwriter/zip_writer_internal.h"

namespace zipw {

namespace {

constexpr int kStrength = 3;  // 256-bit key
constexpr std::uint16_t kAesExtraId = 0x9901;

void RandomBytes(unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::getrandom(out + done, n - done, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    if (done < n) {
        // No kernel source (very old kernels): a freshly seeded generator
        // still never repeats a salt in practice.
        std::random_device device;
        for (; done < n; ++done) out[done] = static_cast<unsigned char>(device());
    }
}

}  // namespace

AesEncryptor::AesEncryptor(const std::string& password) {
    unsigned char salt[16], verifier[wyunzip::ZipAes::kVerifierLength];
    RandomBytes(salt, sizeof salt);
    aes_.Init(password, kStrength, salt, verifier);
    header_.assign(reinterpret_cast<const char*>(salt), sizeof salt);
    header_.append(reinterpret_cast<const char*>(verifier), sizeof verifier);
}

void AesEncryptor::Encrypt(unsigned char* data, std::size_t n) {
    aes_.Crypt(data, n);
    aes_.Authenticate(data, n);
}

std::string AesEncryptor::Code() {
    unsigned char code[wyunzip::ZipAes::kCodeLength];
    aes_.Code(code);
    return std::string(reinterpret_cast<const char*>(code), sizeof code);
}

std::string AesExtra(std::uint16_t method, bool ae2) {
    std::string x;
    Put16(x, kAesExtraId);
    Put16(x, 7);
    Put16(x, ae2 ? 2 : 1);
    x += "AE";
    x.push_back(static_cast<char>(kStrength));
    Put16(x, method);
    return x;
}

void EncryptWholeAes(const std::string& password, std::vector<unsigned char>& data) {
    AesEncryptor aes(password);
    aes.Encrypt(data.data(), data.size());
    const std::string& head = aes.Header();
    std::string code = aes.Code();
    data.insert(data.begin(), head.begin(), head.end());
    data.insert(data.end(), code.begin(), code.end());
}

}  // namespace zipw
