// RAR 1.5-4.x archives whose headers are encrypted (made with the "encrypt
// file names" choice): a copy with the headers in plain text.
//
// The unar program cannot walk such archives, but reads their copies: in
// the copy every header is decrypted and the main header no longer says
// that headers are encrypted, while the entries' data stays as it was
// (encrypted with each entry's own salt), so the password is still needed
// to extract.
//
// Layout: the main header is plain; every block after it is stored as an
// 8-byte salt followed by the header, AES-128-CBC encrypted and padded to
// 16 bytes; the block's data follows unencrypted by this layer (it has its
// own encryption).  Key and IV come from the password (UTF-16LE) and the
// salt: SHA-1 over 0x40000 rounds of password + salt + the round number as
// 3 little-endian bytes; IV byte k is the last byte of the digest of the
// first k * 0x4000 + 1 rounds; the key is the first four digest words, each
// written little-endian.  A decrypted header whose CRC16 does not match
// means a wrong password.
#pragma once
#include <string>

namespace rarlayer {

enum class PlainCopyResult { Written, WrongPassword, NotEncrypted, Failed };

// Writes the copy of one volume `path` to `out`.
PlainCopyResult WritePlainHeaderCopy(const std::string& path, const std::string& password, const std::string& out);

}  // namespace rarlayer
