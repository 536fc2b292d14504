// The per-user settings file.
//
// Location: $XDG_CONFIG_HOME/Corvane/Corvane.conf; when XDG_CONFIG_HOME is
// unset, empty or not an absolute path (the XDG rule), $HOME/.config is used,
// and when HOME is unset too, the home folder of the user's password entry.
// The folder is made (mode 0700, parents included) by the first write; reads
// never create anything.
//
// File format: a plain INI file that a person can read and edit.
//
//   # Corvane settings
//   [ST]
//   ExtTo=1
//   Arj=/usr/bin/arj
//   [BCG\\Toolbar]
//
// - Section and value names are stored with the spelling of the call that
//   created them and found again ignoring ASCII case, as registry keys and
//   value names are.  Writing an existing value under another spelling keeps
//   the stored spelling.
// - Every value is stored as text; WY_WriteProfileInt writes the decimal form.
//   WY_GetProfileInt reads the leading number of the text (decimal, or hex
//   after "0x", optional sign and leading blanks); a text without a number, a
//   number beyond 64 bits or a missing value gives the default.  A number
//   beyond the int range wraps to 32 bits as a DWORD read into an int does
//   ("4294967295" reads as -1).
// - Escapes keep any text intact: "\\" a backslash, "\n" newline, "\r"
//   carriage return, "\t" tab, "\xHH" any other control byte (NUL included).
//   A blank at either end of a name or value is written "\x20", so that
//   blanks around names and values can be ignored when reading (hand edits
//   such as "Arj = /usr/bin/arj" work) while every text still round-trips.
//   Names also escape "=" ("\="), "]" in sections ("\]"), and a leading
//   "[", ";" or "#" as "\xHH".  A value is everything after the first
//   unescaped "=".
// - Lines starting with "#" or ";", blank lines and lines that are neither a
//   section header nor "name=value" are kept as they are through rewrites.
//   Lines before the first section header are kept but never looked up.
//   When a name occurs twice in a section the first one counts.
//
// Safety: one process-wide mutex serialises the calls of this process (and is
// held across fork(), so a child never inherits it locked).  Across processes
// an flock(2) on "Corvane.conf.lock" in the same folder is taken shared for a
// read and exclusive for a read-modify-write.  A write goes to a temporary
// file in the same folder, is flushed with fsync and renamed over the file, and
// then the folder is synced: a reader sees the old or the new file, never a
// mix, and a crash leaves one of the two.  The file is written mode 0600.
// A write that changes nothing does not rewrite the file.
#include "platform/profile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex& ProfileMutex() {
    static std::mutex m;
    return m;
}

void InstallForkGuard() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork([] { ProfileMutex().lock(); }, [] { ProfileMutex().unlock(); },
                       [] { ProfileMutex().unlock(); });
    });
}

std::string HomeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* res = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return "/tmp";
}

std::string ProfileFolder() {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    std::string base = (x && x[0] == '/') ? std::string(x) : HomeFolder() + "/.config";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Corvane";
}

// ---- escaping -------------------------------------------------------------

const char kHex[] = "0123456789ABCDEF";

void AppendHexEscape(std::string& out, unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

enum class Kind { Section, Name, Value };

std::string Escape(const std::string& s, Kind kind) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        bool atEnd = i == 0 || i + 1 == s.size();
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7F) AppendHexEscape(out, c);
        else if (kind != Kind::Value && c == '=') out += "\\=";
        else if (kind == Kind::Section && c == ']') out += "\\]";
        else if (atEnd && c == ' ') AppendHexEscape(out, c);
        else if (kind == Kind::Name && i == 0 && (c == '[' || c == ';' || c == '#'))
            AppendHexEscape(out, c);
        else out += static_cast<char>(c);
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c != '\\' || i + 1 >= s.size()) {
            out += c;
            continue;
        }
        char e = s[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x':
            if (i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
                out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
                i += 2;
            } else {
                out += 'x';
            }
            break;
        default: out += e; break;  // "\\", "\=", "\]" and anything else: the character
        }
    }
    return out;
}

// Position of the first '=' or ']' (ch) not preceded by an escaping backslash.
std::size_t FindUnescaped(std::string_view s, char ch, std::size_t from = 0) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
            continue;
        }
        if (s[i] == ch) return i;
    }
    return std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// ---- the document -----------------------------------------------------------

struct Line {
    bool isValue = false;
    std::string name, value;  // unescaped, for value lines
    std::string raw;          // for other lines, as read
};

struct Section {
    bool hasHeader = false;
    std::string name;         // unescaped
    std::string rawHeader;    // the header line as read (kept when unchanged)
    std::vector<Line> lines;
};

struct Document {
    std::vector<Section> sections;  // sections[0]: lines before the first header

    void Parse(const std::string& text) {
        sections.assign(1, Section{});
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t nl = text.find('\n', pos);
            std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
            pos = nl == std::string::npos ? text.size() : nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            std::string_view t = Trim(line);
            if (!t.empty() && t.front() == '[') {
                std::size_t close = FindUnescaped(t, ']', 1);
                if (close != std::string_view::npos) {
                    Section s;
                    s.hasHeader = true;
                    s.name = Unescape(t.substr(1, close - 1));
                    s.rawHeader = std::string(line);
                    sections.push_back(std::move(s));
                    continue;
                }
            }
            Line l;
            std::size_t eq = (t.empty() || t.front() == '#' || t.front() == ';')
                                 ? std::string_view::npos
                                 : FindUnescaped(line, '=');
            if (eq != std::string_view::npos && sections.size() > 1) {
                l.isValue = true;
                l.name = Unescape(Trim(line.substr(0, eq)));
                l.value = Unescape(Trim(line.substr(eq + 1)));
            } else {
                l.raw = std::string(line);
            }
            sections.back().lines.push_back(std::move(l));
        }
    }

    std::string Serialise() const {
        std::string out;
        for (const Section& s : sections) {
            if (s.hasHeader) {
                out += s.rawHeader.empty() ? "[" + Escape(s.name, Kind::Section) + "]" : s.rawHeader;
                out += '\n';
            }
            for (const Line& l : s.lines) {
                if (l.isValue) {
                    out += Escape(l.name, Kind::Name);
                    out += '=';
                    out += Escape(l.value, Kind::Value);
                } else {
                    out += l.raw;
                }
                out += '\n';
            }
        }
        return out;
    }

    Section* FindSection(const std::string& name) {
        for (std::size_t i = 1; i < sections.size(); ++i)
            if (EqualNoCase(sections[i].name, name)) return &sections[i];
        return nullptr;
    }

    static Line* FindValue(Section& s, const std::string& name) {
        for (Line& l : s.lines)
            if (l.isValue && EqualNoCase(l.name, name)) return &l;
        return nullptr;
    }

    std::optional<std::string> Get(const std::string& section, const std::string& name) {
        Section* s = FindSection(section);
        if (!s) return std::nullopt;
        Line* l = FindValue(*s, name);
        if (!l) return std::nullopt;
        return l->value;
    }

    // Returns true when the document changed.
    bool Set(const std::string& section, const std::string& name, const std::string& value) {
        Section* s = FindSection(section);
        if (!s) {
            if (sections.size() == 1 && sections[0].lines.empty())
                sections[0].lines.push_back(Line{false, {}, {}, "# Corvane settings"});
            // A blank line between sections, for the reader's eye.
            std::vector<Line>& prev = sections.back().lines;
            if (sections.size() > 1 && (prev.empty() || prev.back().isValue || !prev.back().raw.empty()))
                prev.push_back(Line{});
            Section ns;
            ns.hasHeader = true;
            ns.name = section;
            sections.push_back(std::move(ns));
            s = &sections.back();
        }
        if (Line* l = FindValue(*s, name)) {
            if (l->value == value) return false;
            l->value = value;
            return true;
        }
        // After the section's last value, before trailing blank or comment lines.
        std::size_t at = s->lines.size();
        while (at > 0 && !s->lines[at - 1].isValue) --at;
        s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), Line{true, name, value, {}});
        return true;
    }

    bool Remove(const std::string& section, const std::string& name) {
        Section* s = FindSection(section);
        if (!s) return false;
        bool changed = false;
        for (std::size_t i = 0; i < s->lines.size();) {
            if (s->lines[i].isValue && EqualNoCase(s->lines[i].name, name)) {
                s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
            } else {
                ++i;
            }
        }
        return changed;
    }
};

// ---- files and locks ---------------------------------------------------------

class FileLock {
public:
    FileLock(const std::string& folder, bool exclusive) {
        m_fd = ::open((folder + "/Corvane.conf.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 && !exclusive)
            m_fd = ::open((folder + "/Corvane.conf.lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return;
        int rc;
        do {
            rc = ::flock(m_fd, exclusive ? LOCK_EX : LOCK_SH);
        } while (rc != 0 && errno == EINTR);
        m_locked = rc == 0;
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Locked() const { return m_locked; }

private:
    int m_fd = -1;
    bool m_locked = false;
};

// Reads the whole file; a missing file is an empty text.  False on a read error.
bool ReadAll(const std::string& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

bool WriteAllFd(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicReplace(const std::string& folder, const std::string& path, const std::string& data) {
    std::string tmpl = folder + "/.Corvane.conf.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAllFd(fd, data) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
        return false;
    }
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Creates the folder and its missing parents with mode 0700.
bool MakeFolder(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    for (std::size_t p = folder.find('/', 1);; p = folder.find('/', p + 1)) {
        std::string part = folder.substr(0, p);
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (p == std::string::npos) break;
    }
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> ReadValue(const std::string& section, const std::string& entry) {
    InstallForkGuard();
    std::lock_guard<std::mutex> guard(ProfileMutex());
    std::string folder = ProfileFolder();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    // Without a lock (a read-only folder) the read is still whole: writers rename.
    FileLock lock(folder, false);
    std::string text;
    if (!ReadAll(folder + "/Corvane.conf", text)) return std::nullopt;
    Document doc;
    doc.Parse(text);
    return doc.Get(section, entry);
}

template <typename Change>
bool Modify(Change change) {
    InstallForkGuard();
    std::lock_guard<std::mutex> guard(ProfileMutex());
    std::string folder = ProfileFolder();
    if (!MakeFolder(folder)) return false;
    FileLock lock(folder, true);
    if (!lock.Locked()) return false;
    std::string path = folder + "/Corvane.conf";
    std::string text;
    if (!ReadAll(path, text)) return false;
    Document doc;
    doc.Parse(text);
    if (!change(doc)) return true;
    return AtomicReplace(folder, path, doc.Serialise());
}

// Leading number of a text; nullopt when there is none or it overflows.
std::optional<long long> LeadingNumber(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    unsigned base = 10;
    if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        HexDigit(s[i + 2]) >= 0) {
        base = 16;
        i += 2;
    }
    std::uint64_t v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        int d = HexDigit(s[i]);
        if (d < 0 || static_cast<unsigned>(d) >= base) break;
        if (v > (UINT64_MAX - static_cast<unsigned>(d)) / base) return std::nullopt;
        v = v * base + static_cast<unsigned>(d);
        any = true;
    }
    if (!any) return std::nullopt;
    if (v > static_cast<std::uint64_t>(INT64_MAX) + (neg ? 1u : 0u)) return std::nullopt;
    if (neg) return v == static_cast<std::uint64_t>(INT64_MAX) + 1u ? INT64_MIN : -static_cast<long long>(v);
    return static_cast<long long>(v);
}

}  // namespace

std::string WY_ProfilePath() { return ProfileFolder() + "/Corvane.conf"; }

int WY_GetProfileInt(const std::string& section, const std::string& entry, int def) {
    std::optional<std::string> v = ReadValue(section, entry);
    if (!v) return def;
    std::optional<long long> n = LeadingNumber(*v);
    if (!n) return def;
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*n)));
}

std::string WY_GetProfileString(const std::string& section, const std::string& entry,
                                const std::string& def) {
    std::optional<std::string> v = ReadValue(section, entry);
    return v ? *v : def;
}

bool WY_WriteProfileInt(const std::string& section, const std::string& entry, int value) {
    return WY_WriteProfileString(section, entry, std::to_string(value));
}

bool WY_WriteProfileString(const std::string& section, const std::string& entry,
                           const std::string& value) {
    return Modify([&](Document& doc) { return doc.Set(section, entry, value); });
}

bool WY_DeleteProfileValue(const std::string& section, const std::string& entry) {
    std::string folder = ProfileFolder();
    struct stat st {};
    if (::stat((folder + "/Corvane.conf").c_str(), &st) != 0 && errno == ENOENT) return true;
    return Modify([&](Document& doc) { return doc.Remove(section, entry); });
}
