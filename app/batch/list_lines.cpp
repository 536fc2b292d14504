#include "app/batch/list_lines.h"

#include <charconv>
#include <ctime>

#include "core/shown_name.h"

namespace {

void AppendSize(std::string& out, std::uint64_t v) {
    if (v == WY_SIZE_UNKNOWN) {
        out += '?';
        return;
    }
    char buf[24];
    auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace

void CListLines::Append(const CWYItem& item) {
    AppendSize(m_text, item.size);
    m_text += '\t';
    AppendSize(m_text, item.packedSize);
    m_text += '\t';
    const std::int64_t t = item.time.GetTime();
    if (!m_haveTime || t != m_lastTime) {
        time_t tt = static_cast<time_t>(t);
        struct tm tmv {};
        localtime_r(&tt, &tmv);
        m_timeLength = std::strftime(m_timeText, sizeof m_timeText, "%Y-%m-%d %H:%M:%S", &tmv);
        m_lastTime = t;
        m_haveTime = true;
    }
    m_text.append(m_timeText, m_timeLength);
    m_text += '\t';
    // The item's full name (its folder with '/' separators and no separator
    // at either end, then its own name), shown.
    const std::size_t start = m_text.size();
    std::string_view folder = item.path;
    while (!folder.empty() && (folder.front() == '/' || folder.front() == '\\')) folder.remove_prefix(1);
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.remove_suffix(1);
    if (!folder.empty()) {
        const std::size_t at = m_text.size();
        WY_AppendShownName(m_text, folder);
        for (std::size_t i = at; i < m_text.size(); ++i)
            if (m_text[i] == '\\') m_text[i] = '/';
        m_text += '/';
    }
    WY_AppendShownName(m_text, item.name);
    if (item.isFolder && (m_text.size() == start || m_text.back() != '/')) m_text += '/';
    m_text += '\n';
}
