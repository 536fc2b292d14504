// Messages and error exits, entry names, include matching.
//
// Every message goes through Send: the callback gets (1, type, fields) where
// fields is the text after the "1|%3u|" head.  An answer of 255 to any
// message but a fatal error stops the run; Fatal sends message 22 once,
// records the code and, for the codes that end a run at once (4, 50, 255),
// unwinds to UnzipRun with RunStop so that every open file is closed on the
// way out.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <unordered_set>

#include "engines/unzip/unzip_internal.h"

namespace wyunzip {

int Send(int type, const std::string& fields) {
    if (g_run && g_run->pool && !g_run->reporting && g_run->pool->Pending()) {
        // Everything about the entries before comes first.  (The fields
        // may be the run's message buffer, which reporting reuses.)
        const std::string kept = fields;
        g_run->pool->Drain();
        return Send(type, kept);
    }
    if (!g_callback) return 0;
    int answer = g_callback(1, type, fields.c_str());
    if (type != UZ_MSG_FATAL && answer == UZ_ANSWER_ABORT) Fatal(kFatalAbort);
    return answer;
}

void Fatal(int code, const std::string& text) {
    g_lastError = code;
    std::string archive;
    if (g_run) {
        g_run->fatalRecorded = true;
        archive = g_run->archiveName;
    }
    Send(UZ_MSG_FATAL, archive + "|" + text + "|" + std::to_string(code) + "|");
    if (code == kFatalNoMemory || code == kFatalWrite || code == kFatalAbort) throw RunStop{code};
}

void Warning(int code, const std::string& entry) {
    std::string archive = g_run ? g_run->archiveName : std::string();
    Send(UZ_MSG_WARNING, archive + "|" + entry + "|" + std::to_string(code) + "|");
}

std::string OverwriteDate(int year, int month, int day, int hour, int minute) {
    static const char* const months[12] = {"January", "February", "March", "April", "May",
                                           "June", "July", "August", "September", "October",
                                           "November", "December"};
    const char* m = month >= 1 && month <= 12 ? months[month - 1] : months[0];
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2u %s %u %2u:%02u", static_cast<unsigned>(day), m,
                  static_cast<unsigned>(year), static_cast<unsigned>(hour),
                  static_cast<unsigned>(minute));
    return buf;
}

// ---- names ----

bool IsValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

std::string Cp437ToUtf8(std::string_view s) {
    // Code page 437, bytes 0x80-0xFF.
    static const std::uint16_t high[128] = {
        0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
        0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
        0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
        0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
        0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
        0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
        0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
        0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
        0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
        0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
        0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
        0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    std::string out;
    out.reserve(s.size() * 2);
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
            continue;
        }
        std::uint16_t cp = high[c - 0x80];
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string LegacyToUtf8(std::string_view s) {
    if (!g_options.nameDecoder) return Cp437ToUtf8(s);
    std::string out = g_options.nameDecoder(s);
    // Whatever the decoder gives, the messages carry UTF-8 only.
    return !out.empty() && IsValidUtf8(out) ? out : Cp437ToUtf8(s);
}

namespace {

std::uint32_t Crc32(std::string_view s);

// The Info-ZIP Unicode path field (0x7075): version 1, CRC-32 of the stored
// name, the name in UTF-8.  Used only while it belongs to this stored name.
bool UnicodePath(std::string_view raw, std::string_view extra, std::string& out) {
    std::size_t i = 0;
    while (i + 4 <= extra.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + i);
        std::uint16_t id = Get16(p), size = Get16(p + 2);
        if (i + 4 + size > extra.size()) break;
        if (id == 0x7075 && size >= 5 && p[4] == 1 && Get32(p + 5) == Crc32(raw)) {
            std::string_view name = extra.substr(i + 9, size - 5u);
            if (!name.empty() && IsValidUtf8(name)) {
                out.assign(name);
                return true;
            }
        }
        i += 4u + size;
    }
    return false;
}

}  // namespace

std::string DecodeName(std::string_view raw, std::uint16_t flags, std::string_view extra) {
    std::string name;
    DecodeNameInto(raw, flags, extra, name);
    return name;
}

void DecodeNameInto(std::string_view raw, std::uint16_t flags, std::string_view extra, std::string& name) {
    if ((flags & 0x0800) && IsValidUtf8(raw)) name.assign(raw);
    else if (UnicodePath(raw, extra, name)) {}
    else if (IsValidUtf8(raw)) name.assign(raw);
    else name = LegacyToUtf8(raw);
    for (char& c : name) {
        if (c == '/') c = '\\';
        else if (c == '|' || c == '\0') c = '_';  // would break the message fields
    }
}

// ---- include matching ----

Pattern MakePattern(std::string item) {
    Pattern p;
    for (char& c : item)
        if (c == '/') c = '\\';
    auto endsWith = [&](const char* tail) {
        std::size_t n = std::char_traits<char>::length(tail);
        return item.size() >= n && item.compare(item.size() - n, n, tail) == 0;
    };
    if (endsWith("*.*")) item.erase(item.size() - 2);
    else if (endsWith("*.")) {
        item.erase(item.size() - 1);
        p.noDot = true;
    }
    p.hasFolder = item.find('\\') != std::string::npos;
    p.text = std::move(item);
    return p;
}

namespace {

int Fold(unsigned char c) { return std::tolower(c); }

// Matches one bracketed set at pattern[pi] ('[' already seen at pi - 1)
// against c; sets `next` to the index after the closing ']'.  False with
// next = 0 when the set is not closed (the '[' is then an ordinary character).
bool MatchSet(std::string_view pat, std::size_t pi, unsigned char c, std::size_t& next, bool& matched) {
    bool negate = false;
    if (pi < pat.size() && (pat[pi] == '!' || pat[pi] == '^')) {
        negate = true;
        ++pi;
    }
    bool hit = false;
    bool first = true;
    while (pi < pat.size() && (pat[pi] != ']' || first)) {
        first = false;
        unsigned char lo = static_cast<unsigned char>(pat[pi]);
        if (lo == '\\' && pi + 1 < pat.size()) lo = static_cast<unsigned char>(pat[++pi]);
        ++pi;
        unsigned char hi = lo;
        if (pi + 1 < pat.size() && pat[pi] == '-' && pat[pi + 1] != ']') {
            hi = static_cast<unsigned char>(pat[pi + 1]);
            if (hi == '\\' && pi + 2 < pat.size()) {
                hi = static_cast<unsigned char>(pat[pi + 2]);
                ++pi;
            }
            pi += 2;
        }
        int fc = Fold(c);
        if ((c >= lo && c <= hi) || (fc >= Fold(lo) && fc <= Fold(hi))) hit = true;
    }
    if (pi >= pat.size()) {
        next = 0;
        return false;
    }
    next = pi + 1;
    matched = hit != negate;
    return true;
}

}  // namespace

bool WildMatch(std::string_view pat, std::string_view text) {
    std::size_t pi = 0, ti = 0;
    std::size_t starP = std::string_view::npos, starT = 0;
    while (ti < text.size()) {
        bool advanced = false;
        if (pi < pat.size()) {
            char pc = pat[pi];
            unsigned char tc = static_cast<unsigned char>(text[ti]);
            if (pc == '*') {
                starP = pi++;
                starT = ti;
                continue;
            }
            if (pc == '?') {
                ++pi;
                ++ti;
                advanced = true;
            } else if (pc == '[') {
                std::size_t next = 0;
                bool matched = false;
                if (MatchSet(pat, pi + 1, tc, next, matched)) {
                    if (matched) {
                        pi = next;
                        ++ti;
                        advanced = true;
                    }
                } else if (tc == '[') {
                    ++pi;
                    ++ti;
                    advanced = true;
                }
            } else if (Fold(static_cast<unsigned char>(pc)) == Fold(tc)) {
                ++pi;
                ++ti;
                advanced = true;
            }
        }
        if (advanced) continue;
        if (starP == std::string_view::npos) return false;
        pi = starP + 1;
        ti = ++starT;
    }
    while (pi < pat.size() && pat[pi] == '*') ++pi;
    return pi == pat.size();
}

namespace {

// The include list prepared once per run: plain names go into hash sets
// (case folded), so that a list naming many thousands of entries costs one
// lookup per entry; only real patterns are matched one by one.
struct IncludeSet {
    bool all = true;
    std::unordered_set<std::string> withFolder;  // plain names holding a '\'
    std::unordered_set<std::string> plain;       // plain names without one
    std::vector<Pattern> wild;
};
IncludeSet g_include;

std::string FoldString(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

void PrepareInclude() {
    g_include = IncludeSet();
    g_include.all = g_options.include.empty();
    for (const std::string& item : g_options.include) {
        Pattern p = MakePattern(item);
        if (!p.noDot && p.text.find_first_of("*?[") == std::string::npos) {
            (p.hasFolder ? g_include.withFolder : g_include.plain).insert(FoldString(p.text));
        } else {
            g_include.wild.push_back(std::move(p));
        }
    }
}

bool Selected(const std::string& name, bool lastComponentRule) {
    if (g_include.all) return true;
    std::string_view last = name;
    bool hasSep = false;
    std::size_t sep = last.find_last_of('\\');
    if (sep != std::string_view::npos) {
        hasSep = true;
        if (lastComponentRule) last.remove_prefix(sep + 1);
    }
    if (!g_include.withFolder.empty() || !g_include.plain.empty()) {
        std::string folded = FoldString(name);
        if (g_include.withFolder.count(folded)) return true;
        if (!g_include.plain.empty()) {
            if (!hasSep && g_include.plain.count(folded)) return true;
            if (hasSep && lastComponentRule && g_include.plain.count(FoldString(last))) return true;
        }
    }
    for (const Pattern& p : g_include.wild) {
        std::string_view text = p.hasFolder ? std::string_view(name) : last;
        if (p.noDot && text.find('.') != std::string_view::npos) continue;
        if (WildMatch(p.text, text)) return true;
    }
    return false;
}

// ---- prompts without a callback (the engine used on its own) ----

namespace {

bool AskLine(const std::string& question, std::string& answer) {
    if (!::isatty(0)) return false;
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
    char line[1024];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    answer = line;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return true;
}

}  // namespace

int ConsoleOverwrite(const std::string& path) {
    std::string a;
    if (!AskLine("A file with this name already exists. Do you wish to overwrite it?\n" + path +
                     "\n[y]es, [A]ll, [n]o, [N]one, [q]uit: ",
                 a) || a.empty())
        return UZ_ANSWER_SKIP;
    switch (a[0]) {
    case 'y': return UZ_ANSWER_OVERWRITE;
    case 'A': return UZ_ANSWER_OVERWRITE_ALL;
    case 'N': return UZ_ANSWER_SKIP_ALL;
    case 'q': return UZ_ANSWER_ABORT;
    default: return UZ_ANSWER_SKIP;
    }
}

int ConsoleDisk(int disk) {
    char text[160];
    if (disk == 0)
        std::snprintf(text, sizeof text,
                      "Please insert the LAST disk of this multi-disk archive, then click OK to continue");
    else
        std::snprintf(text, sizeof text, "Please insert disk #%i, then click OK to continue", disk);
    std::string a;
    if (!AskLine(std::string("Disk change: ") + text + " [Enter = OK, c = Cancel]: ", a)) return 2;
    return !a.empty() && (a[0] == 'c' || a[0] == 'C') ? 2 : 1;
}

namespace {

std::uint32_t Crc32(std::string_view s) {
    // Bitwise is fine here: only names with a Unicode path field go through it.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : s) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

}  // namespace wyunzip
