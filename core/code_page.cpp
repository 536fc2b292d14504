// Legacy code pages of entry names: the list, conversion through iconv, and
// a guess through uchardet.
#include "core/code_page.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <cctype>
#include <cerrno>
#include <memory>

#include "platform/profile.h"

namespace {

const std::vector<WYCodePage> kPages = {
    {"CP437", "United States (DOS)"},
    {"CP850", "Western European (DOS)"},
    {"CP852", "Central European (DOS)"},
    {"CP866", "Cyrillic (DOS)"},
    {"CP737", "Greek (DOS)"},
    {"CP775", "Baltic (DOS)"},
    {"CP855", "Cyrillic (DOS, IBM)"},
    {"CP857", "Turkish (DOS)"},
    {"CP862", "Hebrew (DOS)"},
    {"CP869", "Greek (DOS, modern)"},
    {"CP874", "Thai (Windows)"},
    {"CP932", "Japanese (Shift-JIS)"},
    {"CP936", "Chinese Simplified (GBK)"},
    {"CP949", "Korean (Unified Hangul)"},
    {"CP950", "Chinese Traditional (Big5)"},
    {"CP1250", "Central European (Windows)"},
    {"CP1251", "Cyrillic (Windows)"},
    {"CP1252", "Western European (Windows)"},
    {"CP1253", "Greek (Windows)"},
    {"CP1254", "Turkish (Windows)"},
    {"CP1255", "Hebrew (Windows)"},
    {"CP1256", "Arabic (Windows)"},
    {"CP1257", "Baltic (Windows)"},
    {"CP1258", "Vietnamese (Windows)"},
    {"KOI8-R", "Cyrillic (KOI8-R)"},
    {"KOI8-U", "Cyrillic (KOI8-U)"},
    {"ISO-8859-1", "Western European (ISO)"},
    {"ISO-8859-2", "Central European (ISO)"},
    {"ISO-8859-3", "South European (ISO)"},
    {"ISO-8859-4", "Baltic (ISO-8859-4)"},
    {"ISO-8859-5", "Cyrillic (ISO)"},
    {"ISO-8859-6", "Arabic (ISO)"},
    {"ISO-8859-7", "Greek (ISO)"},
    {"ISO-8859-8", "Hebrew (ISO)"},
    {"ISO-8859-9", "Turkish (ISO)"},
    {"ISO-8859-10", "Nordic (ISO)"},
    {"ISO-8859-11", "Thai (ISO)"},
    {"ISO-8859-13", "Baltic (ISO)"},
    {"ISO-8859-14", "Celtic (ISO)"},
    {"ISO-8859-15", "Western European (ISO, euro)"},
    {"ISO-8859-16", "South-Eastern European (ISO)"},
};

// Other names of the offered code pages (upper case, without '-', '_' or spaces).
struct Alias {
    const char* name;
    const char* id;
};
const Alias kAliases[] = {
    {"IBM437", "CP437"}, {"IBM850", "CP850"}, {"IBM852", "CP852"}, {"IBM866", "CP866"},
    {"IBM855", "CP855"}, {"IBM857", "CP857"}, {"IBM862", "CP862"}, {"IBM869", "CP869"},
    {"IBM737", "CP737"}, {"IBM775", "CP775"},
    {"SHIFTJIS", "CP932"}, {"SJIS", "CP932"}, {"WINDOWS31J", "CP932"}, {"MSKANJI", "CP932"},
    {"GBK", "CP936"}, {"GB2312", "CP936"}, {"GB18030", "CP936"}, {"EUCCN", "CP936"},
    {"UHC", "CP949"}, {"EUCKR", "CP949"}, {"BIG5", "CP950"}, {"BIG5HKSCS", "CP950"},
    {"TIS620", "CP874"}, {"LATIN1", "ISO-8859-1"}, {"LATIN2", "ISO-8859-2"},
};

std::string Squeeze(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '-' || c == '_' || c == ' ') continue;
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// One converter per thread and code page, kept while the same code page is asked for.
struct Converter {
    std::string id;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    ~Converter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    bool Use(std::string_view want) {
        if (id == want && cd != reinterpret_cast<iconv_t>(-1)) return true;
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        id.assign(want);
        cd = iconv_open("UTF-8", id.c_str());
        return cd != reinterpret_cast<iconv_t>(-1);
    }
};

}  // namespace

const std::vector<WYCodePage>& WY_CodePages() { return kPages; }

std::string WY_CodePageId(std::string_view text) {
    std::string s = Squeeze(text);
    if (s.empty()) return std::string();
    if (s.find_first_not_of("0123456789") == std::string::npos) s = "CP" + s;
    if (s.compare(0, 7, "WINDOWS") == 0) s = "CP" + s.substr(7);
    if (s.compare(0, 2, "MS") == 0 && s.size() > 2 && std::isdigit(static_cast<unsigned char>(s[2])))
        s = "CP" + s.substr(2);
    if (s.compare(0, 7, "ISO8859") == 0) s = "ISO8859" + s.substr(7);
    for (const WYCodePage& p : kPages)
        if (Squeeze(p.id) == s) return p.id;
    for (const Alias& a : kAliases)
        if (s == a.name) return a.id;
    return std::string();
}

std::string WY_CodePageLabel(std::string_view id) {
    for (const WYCodePage& p : kPages)
        if (id == p.id) {
            std::string label = p.label;
            label.insert(label.size() - 1, ", " + std::string(p.id));
            return label;
        }
    return std::string(id);
}

std::string WY_CodePageToUtf8(std::string_view raw, std::string_view id) {
    thread_local Converter conv;
    std::string out;
    if (raw.empty()) return out;
    if (!conv.Use(id) && !conv.Use("CP437")) return std::string(raw);
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    out.resize(raw.size() * 4 + 8);
    char* in = const_cast<char*>(raw.data());
    std::size_t inLeft = raw.size();
    char* dst = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(conv.cd, &in, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            std::size_t used = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = out.size() - used;
            continue;
        }
        // A byte the code page does not define, or a sequence cut short.
        if (outLeft == 0) {
            std::size_t used = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            outLeft = out.size() - used;
        }
        *dst++ = '_';
        --outLeft;
        ++in;
        --inLeft;
        iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

std::string WY_GuessCodePage(std::string_view sample) {
    bool high = false;
    for (char c : sample) high = high || (static_cast<unsigned char>(c) & 0x80);
    if (!high) return std::string();
    std::unique_ptr<uchardet, void (*)(uchardet_t)> det(uchardet_new(), &uchardet_delete);
    if (!det) return std::string();
    if (uchardet_handle_data(det.get(), sample.data(), sample.size()) != 0) return std::string();
    uchardet_data_end(det.get());
    const char* found = uchardet_get_charset(det.get());
    if (!found || !*found) return std::string();
    std::string s = Squeeze(found);
    if (s == "ASCII" || s == "UTF8") return std::string();
    return WY_CodePageId(found);
}

std::string WY_DefaultCodePage() {
    std::string id = WY_CodePageId(WY_GetProfileString("ST", "NameCodePage", "CP437"));
    return id.empty() ? std::string("CP437") : id;
}
