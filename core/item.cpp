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
    // WY_FoldCase's comparison without making the folded copy: the file
    // list asks this for every row it shows or sorts by type.
    auto is = [this](std::string_view want) {
        if (name.size() != want.size()) return false;
        for (std::size_t i = 0; i < want.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[i])) != want[i]) return false;
        return true;
    };
    return (is("setup.exe") || is("install.exe")) ? 1 : 0;
}

std::string CWYItem::FullName() const {
    std::string p = path;
    for (char& c : p) if (c == '\\') c = '/';
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    while (!p.empty() && p.back() == '/') p.pop_back();
    return p.empty() ? std::string(name) : p + "/" + name;
}
