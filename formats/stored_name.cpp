/*
 * Turns a file's path into the name stored for it: CutPath's result, or the path relative to
 * `base` with forward slashes and no leading or trailing slash.
 */
#include "formats/stored_name.h"

std::string WY_AddedEntryName(const CWYPath& path, bool storeFolders, const CWYPath& base) {
    CWYPath name = path;
    if (!storeFolders) {
        name.CutPath();
        return name;
    }
    name.ToForwSlash();
    CWYPath folder = base;
    folder.ToForwSlash();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Only whole components of the base are taken off ("/w/src" is no
    // prefix of "/w/src2/y.txt").
    if (!folder.empty() && name.compare(0, folder.size(), folder) == 0 &&
        (name.size() == folder.size() || name[folder.size()] == '/' || folder == "/"))
        name.erase(0, folder.size());
    WY_NormalizePath(name);
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    while (!name.empty() && name.back() == '/') name.pop_back();
    // A path equal to the base ("/w/src" with base "/w/src/") leaves nothing, so the path, minus
    // trailing separators, goes through CutPath instead.
    if (name.empty()) {
        name = path;
        while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
        name.CutPath();
    }
    return name;
}
