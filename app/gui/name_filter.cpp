#include "app/gui/name_filter.h"

void CNameFilter::SetText(const QString& text) {
    m_text = text.trimmed();
    m_wildcard = m_text.contains(QLatin1Char('*')) || m_text.contains(QLatin1Char('?'));
}

bool CNameFilter::Matches(const QString& name) const {
    if (m_text.isEmpty()) return true;
    if (m_wildcard) return WildcardMatch(m_text, name);
    return name.contains(m_text, Qt::CaseInsensitive);
}

bool CNameFilter::WildcardMatch(const QString& pattern, const QString& text) {
    const qsizetype pn = pattern.size(), tn = text.size();
    qsizetype p = 0, t = 0, star = -1, resume = 0;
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
