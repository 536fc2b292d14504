// The archive type registry: recognition by extension, first match wins.
#include "core/archive_manager.h"

#include "platform/strings.h"

void CWYArchiveManager::RegArchiveType(WY_ARCH_TYPE* type) {
    if (type) m_types.emplace_back(type);
}

const WY_ARCH_TYPE* CWYArchiveManager::FindType(const CWYPath& path) const {
    CWYPath name = path;
    name.CutPath();  // an extension is looked for in the file name only
    if (name.find('.') == std::string::npos) return nullptr;
    CWYPath ext = name;
    ext.GetExt();
    if (ext.empty()) return nullptr;
    for (const auto& type : m_types)
        for (const std::string& e : type->extensions)
            if (ext.Match(CWYPath(e), 1)) return type.get();
    return nullptr;
}

CWYArchive* CWYArchiveManager::Create(const CWYPath& path) const {
    const WY_ARCH_TYPE* type = FindType(path);
    if (!type || !type->create) return nullptr;
    CWYArchive* archive = type->create();
    if (!archive) return nullptr;
    archive->Init();
    archive->Open(path);
    return archive;
}

int CWYArchiveManager::IsArchive(const CWYPath& path, int) const { return FindType(path) ? 1 : 0; }

void CWYArchiveManager::GetFilter(int index, std::string& out) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_types.size()) {
        out.clear();
        return;
    }
    out = m_types[static_cast<std::size_t>(index)]->filter;
}

void CWYArchiveManager::GetAllArchFilter(std::string& out) const {
    out = WY_LoadString(1594);
    for (const auto& type : m_types) {
        for (std::string e : type->extensions) {
            for (char& c : e)
                if (c == '|') c = '?';
            out += "*." + e + ";";
        }
    }
    std::size_t semi = out.rfind(';');
    // With no extension at all nothing survives the cut: the result is "|".
    if (semi == std::string::npos) out.clear();
    else out.erase(semi);
    out += "|";
}
