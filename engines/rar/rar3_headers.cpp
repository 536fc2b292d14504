// Decrypting RAR 1.5-4.x headers into a plain copy of the archive.
#include "engines/rar/rar3_headers.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace rarlayer {

namespace {

// The seven signature bytes of a RAR 1.5-4.x archive; the copy starts with them too.
constexpr unsigned char kSig[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
// The number of SHA-1 rounds in the key derivation; the IV takes one byte every kRounds / 16 =
// 0x4000 rounds, sixteen bytes in all.
constexpr unsigned kRounds = 0x40000;
constexpr std::size_t kSaltSize = 8;
// Headers hold a name of at most 64 KiB and a few fields.
constexpr std::size_t kMaxHeader = 70000;

// AES-128 key and IV for one salt; both come from DeriveKeys and are used as they are for every
// block under that salt.
struct Keys {
    unsigned char key[16];
    unsigned char iv[16];
};

// Finishes a copy of the running digest, so the original context can go on hashing; this is how
// the IV bytes are taken partway through the rounds.
bool Sha1Copy(EVP_MD_CTX* from, unsigned char out[20]) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned n = 0;
    return copy && EVP_MD_CTX_copy_ex(copy.get(), from) == 1 && EVP_DigestFinal_ex(copy.get(), out, &n) == 1;
}

// Fills `k` from the password and an 8-byte salt; false only when an OpenSSL call fails.
bool DeriveKeys(const std::string& password, const unsigned char* salt, Keys& k) {
    // The password as UTF-16LE: decoded from UTF-8, one or two units a character.
    std::string raw;
    for (std::size_t i = 0; i < password.size();) {
        unsigned char c = static_cast<unsigned char>(password[i]);
        std::uint32_t cp = c;
        std::size_t len = 1;
        // A lead byte sets the sequence length and keeps its payload bits; any other byte,
        // continuation bytes included, stands for itself as one code point.
        if (c >= 0xF0) len = 4, cp = c & 0x07;
        else if (c >= 0xE0) len = 3, cp = c & 0x0F;
        else if (c >= 0xC0) len = 2, cp = c & 0x1F;
        // A sequence cut off by the end of the password falls back to its lead byte alone, so the
        // loop never reads past the string.
        if (i + len > password.size()) len = 1, cp = c;
        // Example: "é" as C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, written as the bytes E9 00.
        for (std::size_t j = 1; j < len; ++j) cp = (cp << 6) | (static_cast<unsigned char>(password[i + j]) & 0x3F);
        i += len;
        auto unit = [&raw](std::uint32_t u) {
            raw += static_cast<char>(u & 0xFF);
            raw += static_cast<char>((u >> 8) & 0xFF);
        };
        // Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600, so 0xD800 +
        // 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    // Each round hashes the password units, then the salt, then the round counter.
    raw.append(reinterpret_cast<const char*>(salt), kSaltSize);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1) return false;
    for (unsigned i = 0; i < kRounds; ++i) {
        // The counter's low three bytes, little-endian; 0x40000 rounds fit in them.
        unsigned char round[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                  static_cast<unsigned char>(i >> 16)};
        if (EVP_DigestUpdate(ctx.get(), raw.data(), raw.size()) != 1 || EVP_DigestUpdate(ctx.get(), round, 3) != 1)
            return false;
        // Sampled after round i's update, at i = 0, 0x4000, ..., 0x3C000: IV byte k is the last
        // digest byte of the first k * 0x4000 + 1 rounds.
        if (i % (kRounds / 16) == 0) {
            unsigned char d[20];
            if (!Sha1Copy(ctx.get(), d)) return false;
            k.iv[i / (kRounds / 16)] = d[19];
        }
    }
    unsigned char d[20];
    unsigned n = 0;
    if (EVP_DigestFinal_ex(ctx.get(), d, &n) != 1) return false;
    // Each 4-byte word of the final digest is reversed: key[0..3] = d[3], d[2], d[1], d[0].
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) k.key[w * 4 + b] = d[w * 4 + 3 - b];
    return true;
}

// One-shot AES-128-CBC decryption without padding; `n` must be a multiple of 16, and the output
// must come out exactly `n` bytes long or the call returns false.
bool Decrypt(const Keys& k, const unsigned char* in, std::size_t n, unsigned char* out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k.key, k.iv) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_DecryptUpdate(ctx.get(), out, &len, in, static_cast<int>(n)) == 1 &&
           EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) == 1 && static_cast<std::size_t>(len + fin) == n;
}

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// The stored CRC16 is the low half of the CRC32 of everything after the CRC field; `size` must be
// at least 2, which the callers ensure by requiring 7.
bool Crc16Matches(const unsigned char* h, std::size_t size) {
    return (crc32(crc32(0L, Z_NULL, 0), h + 2, static_cast<uInt>(size - 2)) & 0xFFFF) == Get16(h);
}

void Put16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Copies exactly `n` bytes in 64 KiB steps; a file that ends early fails rather than writing a
// short block.
bool Copy(FILE* in, FILE* out, std::uint64_t n) {
    std::vector<char> buf(64 * 1024);
    while (n > 0) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
        if (std::fread(buf.data(), 1, step, in) != step || std::fwrite(buf.data(), 1, step, out) != step) return false;
        n -= step;
    }
    return true;
}

std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void Put32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// Decrypts `size` bytes of data (one CBC chain) and writes the first `keep`.
bool DecryptData(const Keys& k, FILE* in, FILE* out, std::uint64_t size, std::uint64_t keep) {
    // One context for the whole loop, so the CBC chain runs on across the 64 KiB reads.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k.key, k.iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return false;
    // `plain` is one cipher block larger than a read, the most an update can return.
    std::vector<unsigned char> buf(64 * 1024), plain(64 * 1024 + 16);
    while (size > 0) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, buf.size()));
        int n = 0;
        if (std::fread(buf.data(), 1, step, in) != step ||
            EVP_DecryptUpdate(ctx.get(), plain.data(), &n, buf.data(), static_cast<int>(step)) != 1)
            return false;
        // Only the first `keep` bytes reach `out`: for stored data with 100 plain bytes in 112
        // cipher bytes, the last 12 are decrypted and dropped.
        std::size_t write = static_cast<std::size_t>(std::min<std::uint64_t>(keep, static_cast<std::uint64_t>(n)));
        if (write && std::fwrite(plain.data(), 1, write, out) != write) return false;
        keep -= write;
        size -= step;
    }
    return true;
}

// Decrypts `size` bytes of one part of a split entry, going on with the
// chain: whole blocks are written (at most chain.plainLeft bytes of them),
// the bytes of a block the part ends inside wait in the chain.  `crc` gets
// the CRC32 of what was written, `written` its length.
bool DecryptPart(SplitChain& chain, FILE* in, FILE* out, std::uint64_t size, std::uint32_t& crc,
                 std::uint64_t& written) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx) return false;
    std::vector<unsigned char> buf(16 + 64 * 1024), plain(16 + 64 * 1024 + 16);
    uLong sum = crc32(0L, Z_NULL, 0);
    written = 0;
    while (size > 0) {
        std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(size, 64 * 1024));
        // Cipher bytes left over from the previous step or part go in front of the new ones.
        std::memcpy(buf.data(), chain.pending, chain.pendingLength);
        if (std::fread(buf.data() + chain.pendingLength, 1, step, in) != step) return false;
        size -= step;
        std::size_t have = chain.pendingLength + step;
        // Example: 5 pending bytes and a 30-byte step give 35, of which 32 are decrypted and 3
        // wait in the chain.
        std::size_t whole = have & ~static_cast<std::size_t>(15);
        int n = 0;
        if (whole != 0) {
            if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, chain.key, chain.iv) != 1 ||
                EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
                EVP_DecryptUpdate(ctx.get(), plain.data(), &n, buf.data(), static_cast<int>(whole)) != 1 ||
                static_cast<std::size_t>(n) != whole)
                return false;
            std::memcpy(chain.iv, buf.data() + whole - 16, 16);
        }
        chain.pendingLength = have - whole;
        std::memcpy(chain.pending, buf.data() + whole, chain.pendingLength);
        // plainLeft caps the output: for stored data it ends at the entry's length, and for packed
        // data it is the largest value, so every whole block is written.
        std::size_t put = static_cast<std::size_t>(std::min<std::uint64_t>(whole, chain.plainLeft));
        if (put && std::fwrite(plain.data(), 1, put, out) != put) return false;
        // The CRC covers only the bytes written, which the caller stores as this part's CRC.
        sum = crc32(sum, plain.data(), static_cast<uInt>(put));
        chain.plainLeft -= put;
        written += put;
    }
    crc = static_cast<std::uint32_t>(sum);
    return true;
}

}  // namespace

// Reads the main header, then copies every following block with its header decrypted; AES data
// that fits the rules below is decrypted as well, and everything else is copied byte for byte.
PlainCopyResult WritePlainHeaderCopy(const std::string& path, const std::string& password, const std::string& outPath,
                                     bool* leftEncrypted, SplitChain* chain) {
    if (leftEncrypted) *leftEncrypted = false;
    File in(std::fopen(path.c_str(), "rb"));
    if (!in) return PlainCopyResult::Failed;
    // The signature at the start (self-extractors are not handled here).
    unsigned char sig[7];
    unsigned char mainHeader[13];
    // A missing signature or a first block that is not a main header gives NotEncrypted; so does a
    // main header shorter than 13 bytes.
    if (std::fread(sig, 1, 7, in.get()) != 7 || std::memcmp(sig, kSig, 7) != 0 ||
        std::fread(mainHeader, 1, 13, in.get()) != 13 || mainHeader[2] != 0x73)
        return PlainCopyResult::NotEncrypted;
    unsigned mainFlags = Get16(mainHeader + 3);
    unsigned mainSize = Get16(mainHeader + 5);
    if (mainSize < 13) return PlainCopyResult::NotEncrypted;
    const bool encryptedHeaders = (mainFlags & 0x0080) != 0;
    std::vector<unsigned char> main(mainSize);
    std::memcpy(main.data(), mainHeader, 13);
    if (mainSize > 13 && std::fread(main.data() + 13, 1, mainSize - 13, in.get()) != mainSize - 13)
        return PlainCopyResult::Failed;
    // The encrypted-headers flag is cleared and the CRC recomputed, so the copy reads as an
    // archive with plain headers.
    Put16(main.data() + 3, mainFlags & ~0x0080u);
    Put16(main.data(), crc32(crc32(0L, Z_NULL, 0), main.data() + 2, static_cast<uInt>(mainSize - 2)) & 0xFFFF);

    File out(std::fopen(outPath.c_str(), "wb"));
    if (!out) return PlainCopyResult::Failed;
    if (std::fwrite(kSig, 1, 7, out.get()) != 7 || std::fwrite(main.data(), 1, main.size(), out.get()) != main.size())
        return PlainCopyResult::Failed;

    // Deriving keys takes 0x40000 digest rounds, so keys are kept per salt and derived once.
    std::map<std::string, Keys> keys;  // archives usually reuse one salt
    auto keysFor = [&](const unsigned char* salt) -> const Keys* {
        std::string saltKey(reinterpret_cast<const char*>(salt), kSaltSize);
        auto found = keys.find(saltKey);
        if (found == keys.end()) {
            Keys k{};
            if (!DeriveKeys(password, salt, k)) return nullptr;
            found = keys.emplace(saltKey, k).first;
        }
        return &found->second;
    };
    // Only the first block after the main header can report WrongPassword; damage found later
    // gives Failed.
    bool first = true;
    for (;;) {
        std::vector<unsigned char> header;
        unsigned size = 0;
        if (encryptedHeaders) {
            unsigned char salt[kSaltSize];
            std::size_t got = std::fread(salt, 1, kSaltSize, in.get());
            // No bytes at all where a salt would be is the volume's end; a partial salt is damage.
            if (got == 0) break;  // the end of the volume
            if (got != kSaltSize) return PlainCopyResult::Failed;
            const Keys* k = keysFor(salt);
            unsigned char block[16], plain[16];
            if (!k || std::fread(block, 1, 16, in.get()) != 16 || !Decrypt(*k, block, 16, plain))
                return PlainCopyResult::Failed;
            // The header size sits at +5 of the first decrypted block, read before the rest is
            // fetched.
            size = Get16(plain + 5);
            if (size < 7 || size > kMaxHeader) return first ? PlainCopyResult::WrongPassword : PlainCopyResult::Failed;
            // Example: a 45-byte header takes 48 cipher bytes.
            std::size_t padded = (size + 15u) & ~15u;
            std::vector<unsigned char> enc(padded);
            header.resize(padded);
            std::memcpy(enc.data(), block, 16);
            // A wrong password gives a random size, often past the end.
            if (padded > 16 && std::fread(enc.data() + 16, 1, padded - 16, in.get()) != padded - 16)
                return first ? PlainCopyResult::WrongPassword : PlainCopyResult::Failed;
            // The whole padded header is decrypted again from its first block, with the same key
            // and IV.
            if (!Decrypt(*k, enc.data(), padded, header.data())) return PlainCopyResult::Failed;
            if (!Crc16Matches(header.data(), size))
                return first ? PlainCopyResult::WrongPassword : PlainCopyResult::Failed;
        } else {
            unsigned char start[7];
            std::size_t got = std::fread(start, 1, 7, in.get());
            if (got == 0) break;
            if (got != 7) return PlainCopyResult::Failed;
            size = Get16(start + 5);
            if (size < 7) return PlainCopyResult::Failed;
            header.resize(size);
            std::memcpy(header.data(), start, 7);
            if (size > 7 && std::fread(header.data() + 7, 1, size - 7, in.get()) != size - 7)
                return PlainCopyResult::Failed;
        }
        first = false;
        // Drops the cipher padding, so the header written out has its stated size.
        header.resize(size);
        unsigned type = header[2];
        unsigned flags = Get16(header.data() + 3);
        std::uint64_t dataSize = 0;
        // The data size is read only when the header is long enough to hold it; the high half
        // comes only for file or service blocks with flag 0x0100 and at least 40 bytes.
        if ((flags & 0x8000) && size >= 11) dataSize = Get32(header.data() + 7);
        const bool fileBlock = (type == 0x74 || type == 0x7A) && size >= 32;
        if (fileBlock && (flags & 0x0100) && size >= 40)
            dataSize |= static_cast<std::uint64_t>(Get32(header.data() + 32)) << 32;
        // Data encrypted with AES (version 2.9 and later) and a salt of its
        // own, not split across volumes: decrypted here.
        std::size_t nameAt = (flags & 0x0100) ? 40 : 32;
        // Besides the flags and an unpack version of at least 29, the name and the 8-byte salt
        // after it must fit inside the header.
        const bool aesData = type == 0x74 && size >= 32 && (flags & 0x0004) && (flags & 0x0400) &&
                             header[24] >= 29 && nameAt + Get16(header.data() + 26) + kSaltSize <= size;
        const bool splitBefore = (flags & 0x0001) != 0, splitAfter = (flags & 0x0002) != 0;
        // A file block that does not continue an entry ends any chain still open.
        if (type == 0x74 && chain && chain->active && !splitBefore) chain->active = false;  // the chain broke off
        if (aesData && chain && (splitBefore || splitAfter)) {
            std::string name(reinterpret_cast<const char*>(header.data() + nameAt), Get16(header.data() + 26));
            // The first part starts the chain, with keys from the salt after the name.
            if (!splitBefore) {
                const Keys* k = keysFor(header.data() + nameAt + name.size());
                if (!k) return PlainCopyResult::Failed;
                chain->active = true;
                chain->name = name;
                std::memcpy(chain->key, k->key, 16);
                std::memcpy(chain->iv, k->iv, 16);
                chain->pendingLength = 0;
                chain->plainLeft = ~std::uint64_t{0};
                // Example of the cap: a stored entry of 1000 plain bytes sets plainLeft to 1000,
                // so padding in its last part is never written.
                if (header[25] == 0x30) {  // stored: the entry's own length, without the padding
                    chain->plainLeft = Get32(header.data() + 11);
                    if (flags & 0x0100) chain->plainLeft |= static_cast<std::uint64_t>(Get32(header.data() + 36)) << 32;
                }
            }
            // The last part must end the chain on a whole block, and the
            // part's new size must fit its header.
            const bool usable = chain->active && chain->name == name &&
                                (splitAfter || (chain->pendingLength + dataSize) % 16 == 0) &&
                                ((flags & 0x0100) || chain->pendingLength + dataSize <= 0xFFFFFFFFu);
            if (usable) {
                // Example: 7 pending bytes and 1000 data bytes give 1007, of which 992 are whole
                // blocks, and at most plainLeft of them are kept.
                std::uint64_t whole = (chain->pendingLength + dataSize) & ~std::uint64_t{15};
                std::uint64_t keep = std::min(whole, chain->plainLeft);
                Put32(header.data() + 7, static_cast<std::uint32_t>(keep));
                if (flags & 0x0100) Put32(header.data() + 32, static_cast<std::uint32_t>(keep >> 32));
                Put16(header.data() + 3, flags & ~0x0004u);
                Put16(header.data(), crc32(crc32(0L, Z_NULL, 0), header.data() + 2, static_cast<uInt>(size - 2)) & 0xFFFF);
                // The header's place is remembered so it can be written again once the part's CRC
                // is known.
                const long headerAt = std::ftell(out.get());
                std::uint32_t partCrc = 0;
                std::uint64_t written = 0;
                if (headerAt < 0 || std::fwrite(header.data(), 1, size, out.get()) != size ||
                    !DecryptPart(*chain, in.get(), out.get(), dataSize, partCrc, written) || written != keep)
                    return PlainCopyResult::Failed;
                // A part that goes on gets a CRC of its own plain bytes, written over the header
                // already written; the last part keeps its stored CRC, which covers the whole
                // entry.
                if (splitAfter) {
                    // A part's CRC covers its own packed bytes: now the plain ones.
                    Put32(header.data() + 16, partCrc);
                    Put16(header.data(),
                          crc32(crc32(0L, Z_NULL, 0), header.data() + 2, static_cast<uInt>(size - 2)) & 0xFFFF);
                    if (std::fseek(out.get(), headerAt, SEEK_SET) != 0 ||
                        std::fwrite(header.data(), 1, size, out.get()) != size ||
                        std::fseek(out.get(), 0, SEEK_END) != 0)
                        return PlainCopyResult::Failed;
                } else {
                    chain->active = false;
                }
                continue;
            }
            // An unusable part ends the chain and is copied encrypted below.
            chain->active = false;
        }
        // Only whole-block data of an unsplit AES entry is decrypted here; any other encrypted
        // file entry is copied as it is and reported through leftEncrypted.
        const bool decryptData = aesData && !splitBefore && !splitAfter && dataSize % 16 == 0;
        if (type == 0x74 && (flags & 0x0004) && !decryptData && leftEncrypted) *leftEncrypted = true;
        if (!decryptData) {
            if (std::fwrite(header.data(), 1, size, out.get()) != size || !Copy(in.get(), out.get(), dataSize))
                return PlainCopyResult::Failed;
            // The end block stops the copy; bytes after it are not copied.
            if (type == 0x7B) break;
            continue;
        }
        const Keys* k = keysFor(header.data() + nameAt + Get16(header.data() + 26));
        if (!k) return PlainCopyResult::Failed;
        std::uint64_t keep = dataSize;
        // Stored data keeps its length; the cipher's padding goes.
        std::uint64_t unpacked = Get32(header.data() + 11);
        if (flags & 0x0100) unpacked |= static_cast<std::uint64_t>(Get32(header.data() + 36)) << 32;
        if (header[25] == 0x30 && unpacked < keep) keep = unpacked;
        // The new packed size and the cleared encryption flag change the header, so its CRC is
        // recomputed before it is written.
        Put32(header.data() + 7, static_cast<std::uint32_t>(keep));
        if (flags & 0x0100) Put32(header.data() + 32, static_cast<std::uint32_t>(keep >> 32));
        Put16(header.data() + 3, flags & ~0x0004u);
        Put16(header.data(), crc32(crc32(0L, Z_NULL, 0), header.data() + 2, static_cast<uInt>(size - 2)) & 0xFFFF);
        if (std::fwrite(header.data(), 1, size, out.get()) != size || !DecryptData(*k, in.get(), out.get(), dataSize, keep))
            return PlainCopyResult::Failed;
    }
    // Buffered writes are flushed so that a failure to write the last blocks shows as Failed.
    if (std::fflush(out.get()) != 0) return PlainCopyResult::Failed;
    return PlainCopyResult::Written;
}

}  // namespace rarlayer
