/*
 * Decides whether a name passes the filter text. SetText trims the text and keeps a lower-case
 * UTF-8 copy of it. MatchesName takes a byte-wise path when both the text and the name are
 * printable ASCII, and otherwise falls back to Matches on the shown QString. Both wildcard
 * matchers run the same backtracking loop, one over bytes and one over QChars.
 */
#include "app/gui/name_filter.h"

#include "core/shown_name.h"

namespace {
// Folds only 'A' to 'Z'. Every other byte, including the bytes of multibyte UTF-8 characters, is
// returned as it is.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// WildcardMatch on plain ASCII, the pattern already in lower case.
bool AsciiWildcard(std::string_view pattern, std::string_view text) {
    const std::size_t pn = pattern.size(), tn = text.size();
    // star holds the position of the last '*' seen, and resume holds the text position it
    // currently stands for. On a mismatch the star swallows one more character and the rest of the
    // pattern is retried from there. For "a*b" against "axb", 'b' fails on 'x', resume moves to 2,
    // and 'b' then matches.
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < tn) {
        if (p < pn && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pn && (pattern[p] == '?' || pattern[p] == Lower(text[t]))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pn && pattern[p] == '*') ++p;
    return p == pn;
}
}  // namespace

bool CNameFilter::PlainAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
}

void CNameFilter::SetText(const QString& text) {
    m_text = text.trimmed();
    m_wildcard = m_text.contains(QLatin1Char('*')) || m_text.contains(QLatin1Char('?'));
    const QByteArray utf8 = m_text.toUtf8();
    m_lower.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    m_ascii = PlainAscii(m_lower);
    for (char& c : m_lower) c = Lower(c);
}

bool CNameFilter::MatchesName(std::string_view name) const {
    if (m_text.isEmpty()) return true;
    // Plain ASCII is shown as stored, and folds only A to Z.
    if (!m_ascii || !PlainAscii(name)) return Matches(QString::fromStdString(WY_ShownName(name)));
    if (m_wildcard) return AsciiWildcard(m_lower, name);
    // Plain text longer than the name cannot be a substring of it.
    if (m_lower.size() > name.size()) return false;
    // Tries each start position in turn. "read" against "README.txt" matches at position 0 after
    // folding.
    for (std::size_t at = 0; at + m_lower.size() <= name.size(); ++at) {
        std::size_t k = 0;
        while (k < m_lower.size() && Lower(name[at + k]) == m_lower[k]) ++k;
        if (k == m_lower.size()) return true;
    }
    return false;
}

bool CNameFilter::Matches(const QString& name) const {
    if (m_text.isEmpty()) return true;
    // A wildcard text must cover the whole name, while plain text only has to appear somewhere in
    // it.
    if (m_wildcard) return WildcardMatch(m_text, name);
    return name.contains(m_text, Qt::CaseInsensitive);
}

bool CNameFilter::WildcardMatch(const QString& pattern, const QString& text) {
    const qsizetype pn = pattern.size(), tn = text.size();
    qsizetype p = 0, t = 0, star = -1, resume = 0;
    // Two characters are equal when they are the same or when their case folds are the same, so
    // "É" matches "é".
    auto same = [](QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); };
    while (t < tn) {
        if (p < pn && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = t;
        } else if (p < pn && (pattern[p] == QLatin1Char('?') || same(pattern[p], text[t]))) {
            ++p;
            ++t;
        } else if (star >= 0) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pn && pattern[p] == QLatin1Char('*')) ++p;
    return p == pn;
}
