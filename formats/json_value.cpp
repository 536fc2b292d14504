// JSON reading for outside programs' listings.
#include "formats/json_value.h"

#include <cstdlib>
#include <cstring>

namespace {

// Deepest nesting Value accepts: a container that would sit at depth 65 fails at once instead of
// recursing further, so deeply nested text cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// A recursive-descent reader over one string: m_pos only moves forward, and each method returns
// false at the first byte it cannot accept, leaving a partly filled WYJson behind.
class Parser {
public:
    // Keeps a reference, so `s` must outlive the parser; WY_ParseJson holds it for the whole call.
    explicit Parser(const std::string& s) : m_s(s) {}

    // Whitespace may follow the value; any other trailing byte makes the whole text fail.
    bool Document(WYJson& out) {
        if (!Value(out, 0)) return false;
        Space();
        return m_pos == m_s.size();
    }

private:
    void Space() {
        while (m_pos < m_s.size() && (m_s[m_pos] == ' ' || m_s[m_pos] == '\t' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r'))
            ++m_pos;
    }
    bool Literal(const char* word) {
        std::size_t n = std::strlen(word);
        // compare clamps its count at the string's end, so a cut-off "tru" at the end fails
        // without reading past it.
        if (m_s.compare(m_pos, n, word) != 0) return false;
        m_pos += n;
        return true;
    }
    // Writes one code point as one to four UTF-8 bytes; e.g. 0xE9 gives 0xC3 (0xC0|3) and 0xA9
    // (0x80|0x29).
    static void PutUtf8(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    // Reads exactly four hex digits into v, moving past each one; a bad digit gives false with
    // m_pos already past it.
    bool Hex4(std::uint32_t& v) {
        if (m_pos + 4 > m_s.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_s[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }
    // Appends to `out`; bytes other than the quote and backslash, control characters included, are
    // copied unchanged.
    bool Str(std::string& out) {
        if (m_pos >= m_s.size() || m_s[m_pos] != '"') return false;
        ++m_pos;
        while (m_pos < m_s.size()) {
            char c = m_s[m_pos++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_s.size()) return false;
            char e = m_s[m_pos++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t v = 0;
                if (!Hex4(v)) return false;
                if (v >= 0xD800 && v < 0xDC00 && m_s.compare(m_pos, 2, "\\u") == 0) {
                    std::size_t keep = m_pos;
                    m_pos += 2;
                    std::uint32_t low = 0;
                    if (Hex4(low) && low >= 0xDC00 && low < 0xE000) {
                        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        m_pos = keep;
                    }
                }
                // A lone surrogate cannot be written as UTF-8.
                if (v >= 0xD800 && v < 0xE000) v = 0xFFFD;
                PutUtf8(out, v);
                break;
            }
            default:
                return false;
            }
        }
        // The text ended before a closing quote.
        return false;
    }
    bool Value(WYJson& v, int depth) {
        // `depth` counts the containers around this value; Document starts it at 0.
        if (depth > kMaxDepth) return false;
        Space();
        if (m_pos >= m_s.size()) return false;
        char c = m_s[m_pos];
        if (c == '{') {
            ++m_pos;
            v.kind = WYJson::Object;
            Space();
            if (m_pos < m_s.size() && m_s[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            for (;;) {
                Space();
                std::string key;
                if (!Str(key)) return false;
                Space();
                if (m_pos >= m_s.size() || m_s[m_pos] != ':') return false;
                ++m_pos;
                // The member is added before its value is read, so duplicate keys all stay, in
                // order, and Get finds the first.
                v.members.push_back(WYJson::Member{std::move(key), WYJson{}});
                if (!Value(v.members.back().second, depth + 1)) return false;
                Space();
                if (m_pos >= m_s.size()) return false;
                if (m_s[m_pos] == ',') {
                    ++m_pos;
                    continue;
                }
                if (m_s[m_pos] != '}') return false;
                ++m_pos;
                return true;
            }
        }
        if (c == '[') {
            ++m_pos;
            v.kind = WYJson::Array;
            Space();
            if (m_pos < m_s.size() && m_s[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            for (;;) {
                // The element is added before it is read, so a failure leaves a Null element at
                // the end of the partial output.
                v.items.emplace_back();
                if (!Value(v.items.back(), depth + 1)) return false;
                Space();
                if (m_pos >= m_s.size()) return false;
                if (m_s[m_pos] == ',') {
                    ++m_pos;
                    continue;
                }
                if (m_s[m_pos] != ']') return false;
                ++m_pos;
                return true;
            }
        }
        if (c == '"') {
            v.kind = WYJson::String;
            return Str(v.text);
        }
        if (Literal("true")) {
            v.kind = WYJson::Bool;
            v.boolean = true;
            return true;
        }
        if (Literal("false")) {
            v.kind = WYJson::Bool;
            return true;
        }
        // null keeps kind at Null, which holds because every value parsed here starts
        // default-constructed.
        if (Literal("null")) return true;
        std::size_t start = m_pos;
        while (m_pos < m_s.size() && std::strchr("+-0123456789.eE", m_s[m_pos])) ++m_pos;
        if (m_pos == start) return false;
        v.kind = WYJson::Number;
        v.text = m_s.substr(start, m_pos - start);
        return true;
    }

    const std::string& m_s;
    std::size_t m_pos = 0;
};

}  // namespace

// A linear search in member order; the first member with the key wins.
const WYJson* WYJson::Get(const char* key) const {
    if (kind != Object) return nullptr;
    for (const auto& m : members)
        if (m.first == key) return &m.second;
    return nullptr;
}

std::uint64_t WYJson::AsU64(std::uint64_t fallback) const {
    if (kind == Bool) return boolean ? 1 : 0;
    // A leading '-' gives the fallback; strtoull then reads base-10 digits up to the first other
    // byte, so "12.5" gives 12 and "1e3" gives 1.
    if (kind != Number || text.empty() || text[0] == '-') return fallback;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    // end equals the start only when no digit was read, as with ".5", which then gives the
    // fallback.
    return end && end != text.c_str() ? v : fallback;
}

bool WYJson::IsTrue() const {
    if (kind == Bool) return boolean;
    // With fallback 1, a number that cannot be read, such as "-3", counts as true; "0" and "0.5"
    // read as 0 and count as false.
    if (kind == Number) return AsU64(1) != 0;
    return false;
}

bool WY_ParseJson(const std::string& text, WYJson& out) {
    // Reset first so nothing of an earlier parse survives; on false `out` holds what was read
    // before the failure.
    out = WYJson{};
    Parser p(text);
    return p.Document(out);
}
