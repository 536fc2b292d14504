// Names from archives as they are shown and as they are written to disk.
#include "core/shown_name.h"

#include <cstdio>

namespace {
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
}  // namespace

std::string WY_ShownName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    WY_AppendShownName(out, name);
    return out;
}

void WY_AppendShownName(std::string& out, std::string_view name) {
    std::size_t plain = 0;  // start of the run of plain characters not yet copied
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!IsControl(c)) continue;
        out.append(name.data() + plain, i - plain);
        plain = i + 1;
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    out.append(name.data() + plain, name.size() - plain);
}

std::string WY_ShownPath(std::string_view path) {
    std::string slashed(path);
    for (char& ch : slashed)
        if (ch == '\\') ch = '/';
    return WY_ShownName(slashed);
}

std::string WY_DiskName(std::string_view name) {
    std::string out(name);
    for (char& ch : out)
        if (IsControl(static_cast<unsigned char>(ch))) ch = '_';
    return out;
}
