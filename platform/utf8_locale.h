// The calling thread's character set switched to UTF-8 for a scope.
//
// libarchive converts entry names through the thread's locale; inside this
// scope it sees UTF-8 whatever locale the program runs in, so names come
// out the same everywhere.
#pragma once
#include <locale.h>

class CWYUtf8Locale {
public:
    CWYUtf8Locale() {
        static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8) m_old = uselocale(utf8);
    }
    ~CWYUtf8Locale() {
        if (m_old) uselocale(m_old);
    }
    CWYUtf8Locale(const CWYUtf8Locale&) = delete;
    CWYUtf8Locale& operator=(const CWYUtf8Locale&) = delete;

private:
    locale_t m_old = static_cast<locale_t>(0);
};
