// CNameFilter: what the filter field above the file list keeps shown.
//
// The text is either plain (an item is kept when its name contains it) or a
// wildcard pattern with '*' (any run of characters) and '?' (one character)
// that must match the whole name.  Case is ignored either way, and leading
// and trailing spaces are dropped.  An empty text keeps everything.
//
//   "read"  keeps "README.txt", "unread.md"     "*.c" keeps "main.c", not "main.cpp"
//   "?.h"   keeps "a.h", not "ab.h"              ""    keeps every name
#pragma once
#include <string>
#include <string_view>

#include <QString>

class CNameFilter {
public:
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    bool IsEmpty() const { return m_text.isEmpty(); }
    bool IsWildcard() const { return m_wildcard; }
    bool Matches(const QString& name) const;
    // Matches() of an archive name as the list shows it (control characters
    // escaped), given as stored (UTF-8); a plain ASCII name is matched as
    // it is, without making a QString.
    bool MatchesName(std::string_view name) const;
    // Whole-string wildcard match, case ignored; linear backtracking on the
    // last '*', so long names with many stars stay cheap.
    static bool WildcardMatch(const QString& pattern, const QString& text);

private:
    static bool PlainAscii(std::string_view s);
    QString m_text;
    bool m_wildcard = false;
    bool m_ascii = false;  // the text is plain ASCII: m_lower holds it in lower case
    std::string m_lower;
};
