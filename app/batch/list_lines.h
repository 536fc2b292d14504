// The lines --list prints, one per item: SIZE, PACKED, DATE TIME and PATH
// separated by tabs ("?" for a size not known, '/' after a folder, control
// characters of names escaped).  Lines are appended to one buffer as items
// are listed, without a string of their own each.
#pragma once
#include <cstdint>
#include <string>

#include "core/item.h"

class CListLines {
public:
    void Append(const CWYItem& item);
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    // Entries often share their time: the last one formatted is kept.
    std::int64_t m_lastTime = 0;
    bool m_haveTime = false;
    char m_timeText[32] = {};
    std::size_t m_timeLength = 0;
};
