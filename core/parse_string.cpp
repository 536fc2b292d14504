// CWYParseString: the delimiter tokenizer used for paths and '|' records.
//   delimiters "/\\", "\\a\\b"  => tokens "", "a", "b"
//   delimiters "|",   "a|b||c"  => tokens "a", "b", "", "c"
#include <cstdlib>

#include "core/path.h"

int CWYParseString::GetStr(int index, std::string& out, int withDelimiter) const {
    std::string rest = m_source;
    auto dropLead = [&] {
        if (!m_skipLead) return;
        std::size_t n = rest.find_first_not_of(m_delims);
        rest.erase(0, n == std::string::npos ? rest.size() : n);
    };
    for (int i = 0; i < index; ++i) {
        dropLead();
        std::size_t d = rest.find_first_of(m_delims);
        if (d == std::string::npos || m_delims.empty()) return 0;
        rest.erase(0, d + 1);
    }
    dropLead();
    if (rest.empty()) return 0;
    std::size_t d = m_delims.empty() ? std::string::npos : rest.find_first_of(m_delims);
    if (d == std::string::npos) {
        out = rest;
    } else {
        out = rest.substr(0, withDelimiter ? d + 1 : d);
    }
    return 1;
}

std::string CWYParseString::GetStr(int index, int withDelimiter) const {
    std::string out;
    if (!GetStr(index, out, withDelimiter)) throw CWYParseException();
    return out;
}

int CWYParseString::GetInt(int index, int& value) const {
    std::string tok;
    if (!GetStr(index, tok, 0)) return 0;
    value = std::atoi(tok.c_str());
    return 1;
}

int CWYParseString::GetInt(int index) const {
    int v = 0;
    if (!GetInt(index, v)) throw CWYParseException();
    return v;
}
