// CWYItem helpers.
#include "core/item.h"

#include <cctype>

std::string WY_FoldCase(std::string_view s) {
    std::string out(s);
    // Casting to unsigned char keeps bytes above 127 from reaching tolower as negative values;
    // such bytes come back unchanged.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool WY_EqualNoCase(std::string_view a, std::string_view b) {
    // Different lengths never match, which also keeps the loop below inside both views.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int CWYItem::IsSetup() const {
    // The file list asks this for every row it shows or sorts by type: no
    // folded copies.
    if (!path.empty()) return 0;
    // Only a top-level entry qualifies: "Setup.EXE" with an empty path gives 1, the same name
    // under path "bin" gives 0.
    return (WY_EqualNoCase(name, "setup.exe") || WY_EqualNoCase(name, "install.exe")) ? 1 : 0;
}

std::string CWYItem::FullName() const {
    std::string p = path;
    for (char& c : p) if (c == '\\') c = '/';
    while (!p.empty() && p.front() == '/') p.erase(0, 1);
    while (!p.empty() && p.back() == '/') p.pop_back();
    // Path "\docs\sub\" with name "a.txt" gives "docs/sub/a.txt"; an empty or all-separator path
    // gives the bare name.
    return p.empty() ? std::string(name) : p + "/" + name;
}
