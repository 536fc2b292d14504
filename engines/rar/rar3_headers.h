// Encrypted RAR 1.5-4.x archives: a copy in plain text.
//
// Neither libarchive nor Debian's unar reads them (unar cannot walk
// encrypted headers, and was seen to fail on AES-encrypted data), so the
// copy is made here: every header is decrypted, and the data of entries
// encrypted with AES is decrypted too; the layer then reads the copy like
// any archive, and a wrong password shows as a CRC mismatch.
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
#include <cstddef>
#include <cstdint>
#include <string>

namespace rarlayer {

enum class PlainCopyResult { Written, WrongPassword, NotEncrypted, Failed };

// An AES-encrypted entry whose data go on in the next volume.  Its data are
// one cipher chain over all its parts, cut at any byte, so the copy of one
// volume hands the chain's state to the copy of the next.  In the copies
// every part but the last ends on a cipher block: the bytes of a block cut
// by the volume's end are moved to the next part, and each part's packed
// size and CRC (of its own bytes) are set to what the copy holds.
struct SplitChain {
    bool active = false;
    std::string name;                // the entry's name as stored
    unsigned char key[16] = {};
    unsigned char iv[16] = {};       // the last cipher block decrypted
    unsigned char pending[16] = {};  // cipher bytes of a block not complete yet
    std::size_t pendingLength = 0;
    std::uint64_t plainLeft = 0;     // bytes still to write (stored data lose the cipher's padding)
};

// Writes the copy of one volume `path` to `out`.  The data of entries
// encrypted with AES (RAR 2.9 and later) are decrypted too, so that the
// copy reads without a password; entries split across volumes only when
// the volumes are copied in turn with one `chain`.  `leftEncrypted` tells
// whether other encrypted entries remain.
PlainCopyResult WritePlainHeaderCopy(const std::string& path, const std::string& password, const std::string& out,
                                     bool* leftEncrypted = nullptr, SplitChain* chain = nullptr);

}  // namespace rarlayer
