// String lookup and the message formatter.
//
// The formatter follows the system message formatter the texts were written
// for:
//   %N          argument N (1-99) as it is: text as text, a number in decimal
//   %N!fmt!     argument N through a printf conversion: s, d, i, u, x, X, o, c,
//               with optional flags (-+ #0), width and precision ("%1!5d!",
//               "%2!-10s!", "%1!08X!"); length letters (l, ll, h, I64, ...)
//               are accepted and ignored, every number being 64 bits wide
//   %%  => %    %n => newline    %t => tab    %r => carriage return
//   %.  => .    %!  => !         %0 => the message ends here
// Choices where the system formatter would fail instead:
//   - an insert whose argument is missing produces nothing;
//   - a text argument under a numeric conversion prints the text, a number
//     under "s" prints the number in decimal;
//   - "%" followed by anything else (or by nothing) is kept as it stands, so
//     a text that is not a message (a date format such as "%B %d %Y") passes
//     unchanged;
//   - an unfinished "!fmt!" makes the insert a plain %N and the rest is
//     copied as text;
//   - width and precision are capped at 1024 so that a hostile format cannot
//     ask for gigabytes of padding.
// Insert numbers have at most two digits, as in the system formatter: "%123"
// is argument 12 followed by "3".
#include "platform/strings.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kMaxWidth = 1024;

struct Conversion {
    std::string flags;
    int width = -1;
    int precision = -1;
    char type = 's';
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Parses "fmt!" starting at format[pos] (just after the opening "!").  On
// success sets `end` to the index after the closing "!".
bool ParseConversion(std::string_view f, std::size_t pos, Conversion& conv, std::size_t& end) {
    std::size_t i = pos;
    while (i < f.size() && (f[i] == '-' || f[i] == '+' || f[i] == ' ' || f[i] == '#' || f[i] == '0')) {
        if (conv.flags.find(f[i]) == std::string::npos) conv.flags += f[i];
        ++i;
    }
    auto readNumber = [&](int& out) {
        if (i >= f.size() || !IsDigit(f[i])) return;
        long v = 0;
        while (i < f.size() && IsDigit(f[i])) {
            v = std::min<long>(v * 10 + (f[i] - '0'), kMaxWidth);
            ++i;
        }
        out = static_cast<int>(v);
    };
    readNumber(conv.width);
    if (i < f.size() && f[i] == '.') {
        ++i;
        conv.precision = 0;
        readNumber(conv.precision);
    }
    // Length letters carry no meaning here.
    while (i < f.size()) {
        if (f[i] == 'h' || f[i] == 'l' || f[i] == 'L' || f[i] == 'z' || f[i] == 'j' || f[i] == 't' ||
            f[i] == 'w') {
            ++i;
        } else if (f[i] == 'I') {
            ++i;
            if (f.substr(i, 2) == "64" || f.substr(i, 2) == "32") i += 2;
        } else {
            break;
        }
    }
    if (i >= f.size()) return false;
    char t = f[i];
    switch (t) {
    case 's': case 'S': conv.type = 's'; break;
    case 'd': case 'i': conv.type = 'd'; break;
    case 'u': case 'x': case 'X': case 'o': case 'c': conv.type = t; break;
    default: return false;
    }
    ++i;
    if (i >= f.size() || f[i] != '!') return false;
    end = i + 1;
    return true;
}

void Pad(std::string& out, const std::string& text, const Conversion& c) {
    std::size_t width = c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
    bool left = c.flags.find('-') != std::string::npos;
    if (!left && text.size() < width) out.append(width - text.size(), ' ');
    out += text;
    if (left && text.size() < width) out.append(width - text.size(), ' ');
}

std::string NumberText(const Conversion& c, long long v) {
    std::string fmt = "%" + c.flags;
    if (c.width >= 0) fmt += std::to_string(c.width);
    if (c.precision >= 0) fmt += "." + std::to_string(c.precision);
    char buf[kMaxWidth * 2 + 64];
    int n = 0;
    switch (c.type) {
    case 'd':
        fmt += "lld";
        n = std::snprintf(buf, sizeof buf, fmt.c_str(), v);
        break;
    case 'u': case 'x': case 'X': case 'o':
        fmt += "ll";
        fmt += c.type;
        n = std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<unsigned long long>(v));
        break;
    case 'c': {
        std::string s(1, static_cast<char>(v & 0xFF));
        std::string out;
        Pad(out, s, c);
        return out;
    }
    default:
        return std::to_string(v);
    }
    if (n < 0) return std::string();
    return std::string(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

void AppendArg(std::string& out, const WYMsgArg& a, const Conversion* c) {
    if (!c) {
        out += a.isText ? a.text : std::to_string(a.number);
        return;
    }
    if (a.isText) {
        std::string text = a.text;
        if (c->type == 's' && c->precision >= 0 && text.size() > static_cast<std::size_t>(c->precision))
            text.resize(static_cast<std::size_t>(c->precision));
        Pad(out, text, *c);
        return;
    }
    if (c->type == 's') {
        Conversion plain = *c;
        std::string text = std::to_string(a.number);
        if (plain.precision >= 0 && text.size() > static_cast<std::size_t>(plain.precision))
            text.resize(static_cast<std::size_t>(plain.precision));
        Pad(out, text, plain);
        return;
    }
    out += NumberText(*c, a.number);
}

}  // namespace

std::string WY_LoadStringFrom(const WYStringEntry* table, std::size_t count, unsigned id) {
    if (table && count) {
        const WYStringEntry* end = table + count;
        const WYStringEntry* it = std::lower_bound(
            table, end, id, [](const WYStringEntry& e, unsigned v) { return e.id < v; });
        if (it != end && it->id == id && it->text) return it->text;
    }
    return "[missing string " + std::to_string(id) + "]";
}

std::string WY_FormatMessage(std::string_view f, const std::vector<WYMsgArg>& args) {
    std::string out;
    out.reserve(f.size() + 32);
    std::size_t i = 0;
    while (i < f.size()) {
        char ch = f[i];
        if (ch != '%') {
            out += ch;
            ++i;
            continue;
        }
        if (i + 1 >= f.size()) {  // a lone "%" at the end
            out += '%';
            break;
        }
        char next = f[i + 1];
        switch (next) {
        case '%': out += '%'; i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case '.': out += '.'; i += 2; continue;
        case '!': out += '!'; i += 2; continue;
        case '0': return out;
        default: break;
        }
        if (!IsDigit(next)) {
            out += '%';
            out += next;
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        unsigned n = static_cast<unsigned>(f[j++] - '0');
        if (j < f.size() && IsDigit(f[j])) n = n * 10 + static_cast<unsigned>(f[j++] - '0');
        Conversion conv;
        std::size_t end = j;
        bool hasConv = j < f.size() && f[j] == '!' && ParseConversion(f, j + 1, conv, end);
        if (n >= 1 && n <= args.size()) AppendArg(out, args[n - 1], hasConv ? &conv : nullptr);
        i = hasConv ? end : j;
    }
    return out;
}

std::string WY_FormatString(unsigned id, const std::vector<WYMsgArg>& args) {
    return WY_FormatMessage(WY_LoadString(id), args);
}
