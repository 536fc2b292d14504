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
#include <QString>

class CNameFilter {
public:
    void SetText(const QString& text);
    QString Text() const { return m_text; }
    bool IsEmpty() const { return m_text.isEmpty(); }
    bool IsWildcard() const { return m_wildcard; }
    bool Matches(const QString& name) const;
    // Whole-string wildcard match, case ignored; linear backtracking on the
    // last '*', so long names with many stars stay cheap.
    static bool WildcardMatch(const QString& pattern, const QString& text);

private:
    QString m_text;
    bool m_wildcard = false;
};
