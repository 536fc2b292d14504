// CWYItem helpers.
#include "core/item.h"

#include <cctype>

std::string WY_FoldCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int CWYItem::IsSetup() const {
    if (!path.empty()) return 0;
    std::string n = WY_FoldCase(name);
    return (n == "setup.exe" || n == "install.exe") ? 1 : 0;
}

std::string CWYItem::FullName() const {
    std::string p = path;
    for (char& c : p) if (c == '\\') c = '/';
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p.empty() ? std::string(name) : p + "/" + name;
}
