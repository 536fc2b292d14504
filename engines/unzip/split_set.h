// Split sets on one disk.
//
// Multi-disk sets written as files side by side: name.z01, name.z02, ... and
// the last one name.zip.  Disk n (0-based) of such a set is the file
// name.z(n+1) (two digits at least), the last disk is the archive itself.
//
// Byte-split volumes: one ordinary archive cut into pieces of a fixed size,
// name.zip.001, name.zip.002, ... (three digits or more).  The pieces joined
// in order are the archive; nothing inside it knows of the cut.
//
//   ByteSplitFirstPart("a/x.zip.003") => "a/x.zip.001"
//   ByteSplitFirstPart("x.zip")       => ""
//   ByteSplitPartName("x.zip.001", 11) => "x.zip.012"
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace wyunzip {

// The file that holds disk `disk` (0-based) of the set whose last part is
// `archive`, with the case of the archive's extension ("x.ZIP" => "x.Z01").
std::string SplitPartName(const std::string& archive, std::uint32_t disk, std::uint32_t lastDisk);
// True when the first part of such a set lies next to `archive`.
bool HasSplitParts(const std::string& archive);

// The first piece's name when `path` is named like a piece of a byte-split
// set (its last extension three or more digits), else "".
std::string ByteSplitFirstPart(const std::string& path);
// The name of piece `index` (0-based) of the set whose first piece is `first`.
std::string ByteSplitPartName(const std::string& first, std::uint32_t index);

// The pieces of a byte-split set read as one file.  Opened on any name: a
// piece's name joins the pieces present from the first one on, in order,
// up to the first missing one; any other name is the file alone.
class JoinedFile {
public:
    JoinedFile() = default;
    ~JoinedFile() { Close(); }
    JoinedFile(const JoinedFile&) = delete;
    JoinedFile& operator=(const JoinedFile&) = delete;

    // 0, or errno of the failed open (EISDIR for a folder).
    int Open(const std::string& name);
    void Close();
    bool IsOpen() const { return !m_pieces.empty(); }
    std::uint64_t Size() const { return m_size; }
    // Up to n bytes from `pos`, across pieces; fewer only at the end.
    std::size_t ReadAt(std::uint64_t pos, void* buffer, std::size_t n) const;

    // More than one piece, or a piece's name whose first piece was found.
    bool IsByteSplit() const { return m_byteSplit; }
    std::size_t PieceCount() const { return m_pieces.size(); }
    // Whether a piece after the last one present may be missing: every
    // piece of a set but the last has the same size, so a last piece as
    // large as the first may have more after it (and a gap always does).
    bool MayContinue() const;
    // The name of the first piece not present (1-based number: NextPiece()).
    std::uint32_t NextPiece() const { return static_cast<std::uint32_t>(m_pieces.size()) + 1; }

private:
    struct Piece {
        std::string name;
        std::uint64_t start = 0;
        std::uint64_t size = 0;
    };
    // Pieces are many in a large set: one is open at a time.
    bool Select(std::size_t k) const;
    std::vector<Piece> m_pieces;
    mutable int m_fd = -1;
    mutable std::size_t m_current = 0;
    std::uint64_t m_size = 0;
    bool m_byteSplit = false;
    bool m_gap = false;  // a piece after the first missing one exists
};

}  // namespace wyunzip
