// The parameter store: options by name, the settings store, parameter files.
#include "core/parameters.h"
#include "platform/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/item.h"
#include "platform/profile.h"

namespace {

// Little-endian, low byte first, and only the low 16 bits of v: 0x1234 is written as 34 12.
void PutU16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half then high half, so 0x11223344 is written as 44 33 22 11.
void PutU32(std::string& out, std::uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// The one class name a list object may carry in a parameter file.
constexpr char kArrayClass[] = "CStringArray";
// A 16-bit tag of all ones introduces a class by schema and name, followed by the object's body.
constexpr std::uint16_t kNewClassTag = 0xFFFF;
// In a 16-bit tag this bit marks a class reference followed by a new object's body; without it the
// tag is a back reference to an object.
constexpr std::uint16_t kClassTagBit = 0x8000;
// This tag value means the real 32-bit tag follows, for numbers that do not fit in 15 bits.
constexpr std::uint16_t kBigObjectTag = 0x7FFF;
// The class-reference bit of that 32-bit tag.
constexpr std::uint32_t kBigClassTagBit = 0x80000000u;

// Bounds-checked little-endian reader over a file held in memory.  Every
// length read from the file is checked against what is left, so a hostile
// length can never make us allocate more than the file's size.
class Reader {
public:
    // Keeps a reference, so the data must outlive the reader.
    explicit Reader(const std::string& data) : m_data(data) {}
    bool U8(std::uint32_t& v) {
        if (m_pos + 1 > m_data.size()) return false;
        v = static_cast<unsigned char>(m_data[m_pos++]);
        return true;
    }
    bool U16(std::uint32_t& v) {
        std::uint32_t lo, hi;
        if (!U8(lo) || !U8(hi)) return false;
        v = lo | (hi << 8);
        return true;
    }
    bool U32(std::uint32_t& v) {
        std::uint32_t lo, hi;
        if (!U16(lo) || !U16(hi)) return false;
        v = lo | (hi << 16);
        return true;
    }
    bool Bytes(std::size_t n, std::string& out) {
        // Compared against what is left rather than m_pos + n, so a huge n cannot wrap around.
        if (n > m_data.size() - m_pos) return false;
        out.assign(m_data, m_pos, n);
        m_pos += n;
        return true;
    }
    std::size_t Left() const { return m_data.size() - m_pos; }

    // A serialised string (see the header).
    bool String(std::string& out) {
        // A length byte below 0xFF is the length; 0xFF brings a 16-bit length, where 0xFFFE marks
        // UTF-16 and restarts the prefix once and 0xFFFF brings a 32-bit length. Bytes FF FE FF 03
        // give three UTF-16 units, six bytes.
        bool wide = false;
        std::uint32_t len = 0;
        for (;;) {
            if (!U8(len)) return false;
            if (len < 0xFF) break;
            if (!U16(len)) return false;
            if (len == 0xFFFE) {
                // UTF-16 marker: the real length follows.
                if (wide) return false;
                wide = true;
                continue;
            }
            // Any other 16-bit value is the length itself.
            if (len == 0xFFFF && !U32(len)) return false;
            break;
        }
        if (!wide) return Bytes(len, out);
        // Checked before doubling, so a 32-bit length can neither overflow nor ask for more than
        // the data holds.
        if (len > Left() / 2) return false;
        std::string raw;
        if (!Bytes(static_cast<std::size_t>(len) * 2, raw)) return false;
        out.clear();
        for (std::size_t i = 0; i < raw.size(); i += 2) {
            std::uint32_t cp = static_cast<unsigned char>(raw[i]) |
                               (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[i + 1])) << 8);
            // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000
            // + (0x3D << 10) + 0x200 = 0x1F600.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < raw.size()) {
                std::uint32_t lo = static_cast<unsigned char>(raw[i + 2]) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(raw[i + 3])) << 8);
                if (lo >= 0xDC00 && lo < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                }
            }
            // Either half left unpaired becomes U+FFFD.
            if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // lone surrogate
            // Encodes the code point as UTF-8 in one to four bytes by its range.
            if (cp < 0x80) {
                out.push_back(static_cast<char>(cp));
            } else if (cp < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
        }
        return true;
    }

private:
    const std::string& m_data;
    std::size_t m_pos = 0;
};

// The object numbering of one file: entry 0 is the null object, then classes
// and objects in order of first appearance.  Objects keep their lists so that
// a back reference can be resolved.
struct ObjectMap {
    // A class entry holds no list; an object entry holds the list it was read with.
    struct Entry {
        bool isClass = false;
        std::vector<std::string> list;
    };
    // Starts with the null object, so a number from the file is its position here.
    std::vector<Entry> entries{Entry{}};
    // What the lists of the file add up to once back references are
    // resolved: a reference costs two bytes of the file but copies a whole
    // list, so a small file could otherwise ask for any amount of memory.
    std::uint64_t elements = 0;
    // Each string counts its length plus one, so empty strings still add up.
    std::uint64_t bytes = 0;
    // Totals only grow, so once this is set every later Take fails too.
    bool tooLarge = false;

    // Counts a list that the set will hold; false once over the limits.
    bool Take(const std::vector<std::string>& list) {
        elements += list.size();
        for (const std::string& s : list) bytes += s.size() + 1;
        tooLarge = elements > CVOParameters::kMaxListElements || bytes > CVOParameters::kMaxListBytes;
        return !tooLarge;
    }
};

// The count is 16-bit, with 0xFFFF bringing a 32-bit count, as FileSaveParameters writes it.
bool ReadArrayBody(Reader& in, std::vector<std::string>& out) {
    std::uint32_t count = 0;
    if (!in.U16(count)) return false;
    if (count == 0xFFFF && !in.U32(count)) return false;
    // Every element takes at least one byte: refuse impossible counts early.
    if (count > in.Left()) return false;
    out.clear();
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string s;
        if (!in.String(s)) return false;
        out.push_back(std::move(s));
    }
    return true;
}

// Reads one of three forms: a new class by name with a body, a class reference with a body, or a
// back reference to an object already read.
bool ReadArrayObject(Reader& in, ObjectMap& map, std::vector<std::string>& out) {
    std::uint32_t tag = 0;
    if (!in.U16(tag)) return false;
    std::uint32_t index = 0;
    bool isClassRef = false;
    if (tag == kNewClassTag) {
        std::uint32_t schema = 0, nameLen = 0;
        std::string className;
        // The class name must be exactly kArrayClass; the schema is read and ignored.
        if (!in.U16(schema) || !in.U16(nameLen) || !in.Bytes(nameLen, className)) return false;
        if (className != kArrayClass) return false;
        // The class takes its number before its object, matching the order of first appearance.
        map.entries.push_back(ObjectMap::Entry{true, {}});
        if (!ReadArrayBody(in, out) || !map.Take(out)) return false;
        map.entries.push_back(ObjectMap::Entry{false, out});
        return true;
    }
    if (tag == kBigObjectTag) {
        std::uint32_t big = 0;
        if (!in.U32(big)) return false;
        isClassRef = (big & kBigClassTagBit) != 0;
        // The 32-bit form splits the same way, with the flag in the top bit.
        index = big & ~kBigClassTagBit;
    } else {
        isClassRef = (tag & kClassTagBit) != 0;
        index = tag & ~static_cast<std::uint32_t>(kClassTagBit);
    }
    if (isClassRef) {
        // A class reference must name an earlier class entry; 0 and object entries are refused.
        if (index == 0 || index >= map.entries.size() || !map.entries[index].isClass) return false;
        if (!ReadArrayBody(in, out) || !map.Take(out)) return false;
        map.entries.push_back(ObjectMap::Entry{false, out});
        return true;
    }
    // A reference to an object read before (or 0, the null object).
    if (index == 0) {
        out.clear();
        return true;
    }
    if (index >= map.entries.size() || map.entries[index].isClass) return false;
    // A copy costs as much against the limits as the list it copies.
    if (!map.Take(map.entries[index].list)) return false;
    out = map.entries[index].list;
    return true;
}

}  // namespace

// Length prefix as Reader::String reads a narrow string: 10 bytes give 0A, 300 give FF 2C 01,
// 70000 give FF FF FF 70 11 01 00. A 16-bit length stays below 0xFFFE, so it never reads as the
// UTF-16 marker.
void CVOParameters::WriteString(std::string& out, const std::string& s) {
    const std::size_t n = s.size();
    if (n < 0xFF) {
        out.push_back(static_cast<char>(n));
    } else if (n < 0xFFFE) {
        out.push_back(static_cast<char>(0xFF));
        PutU16(out, static_cast<std::uint32_t>(n));
    } else {
        out.push_back(static_cast<char>(0xFF));
        PutU16(out, 0xFFFF);
        PutU32(out, static_cast<std::uint32_t>(n));
    }
    out += s;
}

// An index past the end gives null.
const CVOParameters::PARAM* CVOParameters::GetParam(std::size_t index) const {
    return index < m_params.size() ? m_params[index].get() : nullptr;
}

// The first parameter whose name matches ignoring case; a later duplicate is never found.
const CVOParameters::PARAM* CVOParameters::GetParam(const std::string& name) const {
    for (const auto& p : m_params)
        if (WY_EqualNoCase(p->name, name)) return p.get();
    return nullptr;
}

// Shares the const lookup, so both agree on which duplicate wins.
CVOParameters::PARAM* CVOParameters::FindParam(const std::string& name) {
    return const_cast<PARAM*>(static_cast<const CVOParameters*>(this)->GetParam(name));
}

// The value is kept to 32 bits; with saveToReg the stored profile value under section m_name
// replaces it, with the value as fallback.
void CVOParameters::SetupParameter(const std::string& name, unsigned long value, int saveToReg) {
    auto p = std::make_unique<PARAM>();
    p->type = PARAM_NUMBER;
    p->name = name;
    p->saveToReg = saveToReg;
    p->number = static_cast<std::uint32_t>(value);
    if (saveToReg)
        p->number = static_cast<std::uint32_t>(
            WY_GetProfileInt(m_name, name, static_cast<int>(static_cast<std::uint32_t>(value))));
    m_params.push_back(std::move(p));
}

void CVOParameters::SetupParameter(const std::string& name, const std::string& value, int saveToReg) {
    auto p = std::make_unique<PARAM>();
    p->type = PARAM_TEXT;
    p->name = name;
    p->saveToReg = saveToReg;
    // With saveToReg the stored profile string replaces the value, which is the fallback.
    p->text = saveToReg ? WY_GetProfileString(m_name, name, value) : value;
    m_params.push_back(std::move(p));
}

// A list starts empty and is never read from the profile.
void CVOParameters::SetupParameter(const std::string& name, int saveToReg) {
    auto p = std::make_unique<PARAM>();
    p->type = PARAM_LIST;
    p->name = name;
    p->saveToReg = saveToReg;
    m_params.push_back(std::move(p));
}

// An unknown name gives 0.
unsigned long CVOParameters::GetDWordParameter(const std::string& name) const {
    const PARAM* p = GetParam(name);
    return p ? p->number : 0;
}

std::string CVOParameters::GetStringParameter(const std::string& name) const {
    const PARAM* p = GetParam(name);
    return p ? p->text : std::string();
}

void CVOParameters::GetStringArrayParameter(const std::string& name, std::vector<std::string>& out) const {
    out.clear();
    if (const PARAM* p = GetParam(name)) out = p->list;
}

// The setters only change parameters set up before; an unknown name is ignored.
void CVOParameters::SetParameter(const std::string& name, unsigned long value) {
    if (PARAM* p = FindParam(name)) p->number = static_cast<std::uint32_t>(value);
}

void CVOParameters::SetParameter(const std::string& name, const std::string& value) {
    if (PARAM* p = FindParam(name)) p->text = value;
}

void CVOParameters::SetParameter(const std::string& name, const std::vector<std::string>& value) {
    if (PARAM* p = FindParam(name)) p->list = value;
}

void CVOParameters::SetParameterSaveToReg(const std::string& name, int saveToReg) {
    if (PARAM* p = FindParam(name)) p->saveToReg = saveToReg;
}

// Only number and text parameters reach the profile; lists do not.
void CVOParameters::RegSaveParameters() const {
    for (const auto& p : m_params) {
        if (!p->saveToReg) continue;
        if (p->type == PARAM_NUMBER)
            WY_WriteProfileInt(m_name, p->name, static_cast<int>(p->number));
        else if (p->type == PARAM_TEXT)
            WY_WriteProfileString(m_name, p->name, p->text);
    }
}

// Layout: signature, parameter count, set name, then per parameter a 32-bit tag, its name and its
// value. An empty path saves nothing and gives 0.
int CVOParameters::FileSaveParameters(const std::string& path) const {
    if (path.empty()) return 0;
    std::string out;
    PutU32(out, kSignature650);
    PutU32(out, static_cast<std::uint32_t>(m_params.size()));
    WriteString(out, m_name);
    bool classWritten = false;
    for (const auto& p : m_params) {
        switch (p->type) {
        case PARAM_NUMBER:
            PutU32(out, kTagNumber);
            WriteString(out, p->name);
            PutU32(out, p->number);
            break;
        case PARAM_TEXT:
            PutU32(out, kTagText);
            WriteString(out, p->name);
            WriteString(out, p->text);
            break;
        default:
            PutU32(out, kTagList);
            WriteString(out, p->name);
            // The first list introduces the class by name, so the reader numbers it 1 after the
            // null object; every later list names class 1 by reference.
            if (!classWritten) {
                PutU16(out, kNewClassTag);
                PutU16(out, 0);  // schema
                PutU16(out, sizeof(kArrayClass) - 1);
                out += kArrayClass;
                classWritten = true;
            } else {
                PutU16(out, kClassTagBit | 1);
            }
            // Count escape as ReadArrayBody reads it.
            if (p->list.size() < 0xFFFF) {
                PutU16(out, static_cast<std::uint32_t>(p->list.size()));
            } else {
                PutU16(out, 0xFFFF);
                PutU32(out, static_cast<std::uint32_t>(p->list.size()));
            }
            for (const std::string& s : p->list) WriteString(out, s);
            break;
        }
    }

    // Write beside the target and rename over it, so that a failed save
    // never leaves a truncated macro file behind.
    std::string temp;
    // The temporary file's path comes back in temp.
    int fd = WY_CreateFileBeside(path, temp);
    if (fd < 0) return 0;
    bool ok = WY_WriteAll(fd, out.data(), out.size());
    // A failed close also fails the save.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return 1;
    ::unlink(temp.c_str());
    return 0;
}

// Parameters read are appended to m_params and m_name is replaced; version is set from the
// signature. m_loadFault names why a failing load stopped: Unreadable until the file is in memory,
// Damaged while parsing, None only after every parameter is read.
int CVOParameters::FileLoadParameters(const std::string& path, unsigned long& version) {
    m_loadFault = LoadFault::Unreadable;
    std::ifstream file(path, std::ios::binary);
    if (!file) return 0;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg gives -1 when the size cannot be had.
    if (size < 0) return 0;
    // The size is checked before the whole file is read into memory.
    if (static_cast<std::uint64_t>(size) > kMaxFileBytes) {
        m_loadFault = LoadFault::TooLarge;
        return 0;
    }
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Only a hard read error fails here; reaching the end of the file is expected.
    if (file.bad()) return 0;

    m_loadFault = LoadFault::Damaged;
    Reader in(data);
    std::uint32_t signature = 0, count = 0;
    if (!in.U32(signature)) return 0;
    // Both signatures are read with the same layout; any other is damaged.
    if (signature == kSignature650) version = 650;
    else if (signature == kSignature600) version = 600;
    else return 0;
    std::string setName;
    if (!in.U32(count) || !in.String(setName)) return 0;
    m_name = setName;

    // One map for the whole file, so back references and the limits span every list parameter.
    ObjectMap map;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t tag = 0;
        auto p = std::make_unique<PARAM>();
        if (!in.U32(tag) || !in.String(p->name)) return 0;
        switch (tag) {
        case kTagNumber:
            p->type = PARAM_NUMBER;
            if (!in.U32(p->number)) return 0;
            break;
        case kTagText:
            p->type = PARAM_TEXT;
            if (!in.String(p->text)) return 0;
            break;
        case kTagList:
            p->type = PARAM_LIST;
            if (!ReadArrayObject(in, map, p->list)) {
                // Over the limits is told apart from damage.
                if (map.tooLarge) m_loadFault = LoadFault::TooLarge;
                return 0;
            }
            break;
        default:
            // An unknown tag stops the load as damaged.
            return 0;
        }
        m_params.push_back(std::move(p));
    }
    m_loadFault = LoadFault::None;
    return 1;
}
