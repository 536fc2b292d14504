// CWYTime: 64-bit seconds since 1970 UTC, built from the time forms that
// archive formats use and shown in local time.
#include <ctime>

#include "core/item.h"

namespace {
std::int64_t FromLocal(int year, int month, int day, int hour, int minute, int second, int dst) {
    struct tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = dst < 0 ? -1 : dst;
    time_t r = std::mktime(&t);
    return r == static_cast<time_t>(-1) ? 0 : static_cast<std::int64_t>(r);
}
}  // namespace

CWYTime::CWYTime(int year, int month, int day, int hour, int minute, int second, int dst) {
    m_time = FromLocal(year, month, day, hour, minute, second, dst);
}

CWYTime::CWYTime(std::uint16_t dosDate, std::uint16_t dosTime, int dst) {
    int year = 1980 + (dosDate >> 9);
    int month = (dosDate >> 5) & 0x0F;
    int day = dosDate & 0x1F;
    int hour = dosTime >> 11;
    int minute = (dosTime >> 5) & 0x3F;
    int second = (dosTime & 0x1F) * 2;
    if (month < 1) month = 1;
    if (day < 1) day = 1;
    m_time = FromLocal(year, month, day, hour, minute, second, dst);
}

CWYTime CWYTime::FromFileTime(std::uint64_t fileTime) {
    // 100 ns ticks since 1601-01-01; 11644473600 s separate the two epochs.
    return CWYTime(static_cast<std::int64_t>(fileTime / 10000000ULL) - 11644473600LL);
}

int CWYTime::CompareDate(const CWYTime& other) const {
    WYLocalTime a = WY_ToLocal(m_time), b = WY_ToLocal(other.m_time);
    if (a.year != b.year) return a.year < b.year ? -1 : 1;
    if (a.month != b.month) return a.month < b.month ? -1 : 1;
    if (a.day != b.day) return a.day < b.day ? -1 : 1;
    return 0;
}

int CWYTime::CompareTime(const CWYTime& other) const {
    WYLocalTime a = WY_ToLocal(m_time), b = WY_ToLocal(other.m_time);
    if (a.hour != b.hour) return a.hour < b.hour ? -1 : 1;
    if (a.minute != b.minute) return a.minute < b.minute ? -1 : 1;
    if (a.second != b.second) return a.second < b.second ? -1 : 1;
    return 0;
}

std::string CWYTime::GetShortDate() const {
    WYLocalTime a = WY_ToLocal(m_time);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d", a.year, a.month, a.day);
    return buf;
}

std::string CWYTime::GetShortTime() const {
    WYLocalTime a = WY_ToLocal(m_time);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2d:%.2d", a.hour, a.minute);
    return buf;
}

std::string CWYTime::Format(const char* strftimeFormat) const {
    return WY_FormatLocalTime(m_time, strftimeFormat);
}

void CWYTime::ToDos(std::uint16_t& dosDate, std::uint16_t& dosTime) const {
    WYLocalTime a = WY_ToLocal(m_time);
    if (a.year < 1980) { dosDate = (0 << 9) | (1 << 5) | 1; dosTime = 0; return; }
    if (a.year > 2107) a.year = 2107;
    dosDate = static_cast<std::uint16_t>(((a.year - 1980) << 9) | (a.month << 5) | a.day);
    dosTime = static_cast<std::uint16_t>((a.hour << 11) | (a.minute << 5) | (a.second / 2));
}
