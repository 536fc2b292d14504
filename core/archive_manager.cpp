// The archive type registry: recognition by extension (first match wins),
// by alias, then by contents.
#include "core/archive_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/type_signatures.h"
#include "platform/strings.h"

void CWYArchiveManager::RegArchiveType(WY_ARCH_TYPE* type) {
    if (!type) return;
    WY_AddKnownRecognition(*type);
    m_types.emplace_back(type);
}

namespace {

// The first bytes of a file (empty when it cannot be read).
std::vector<unsigned char> ReadHead(const CWYPath& path) {
    std::vector<unsigned char> head;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return head;
    head.resize(WY_SIGNATURE_HEAD);
    std::size_t n = 0;
    while (n < head.size()) {
        ssize_t got = ::read(fd, head.data() + n, head.size() - n);
        if (got <= 0) break;  // a folder or a device reads nothing
        n += static_cast<std::size_t>(got);
    }
    ::close(fd);
    head.resize(n);
    return head;
}

}  // namespace

const WY_ARCH_TYPE* CWYArchiveManager::BestSignature(const std::vector<unsigned char>& head,
                                                     const CWYPath& path, int& strength) const {
    strength = WY_SIG_NONE;
    if (head.empty()) return nullptr;
    const WY_ARCH_TYPE* best = nullptr;
    for (const auto& type : m_types) {
        if (!type->signature) continue;
        int s = type->signature(head.data(), head.size(), path);
        if (s > strength) {
            best = type.get();
            strength = s;
        }
    }
    return best;
}

const WY_ARCH_TYPE* CWYArchiveManager::FindTypeByContents(const CWYPath& path, int* strength) const {
    int s = WY_SIG_NONE;
    const WY_ARCH_TYPE* type = BestSignature(ReadHead(path), path, s);
    if (strength) *strength = s;
    return type;
}

const WY_ARCH_TYPE* CWYArchiveManager::FindType(const CWYPath& path, WYFoundBy* how) const {
    if (how) *how = WYFoundBy::Nothing;
    CWYPath name = path;
    name.CutPath();  // an extension is looked for in the file name only
    const WY_ARCH_TYPE* byName = nullptr;
    WYFoundBy found = WYFoundBy::Nothing;
    CWYPath ext = name;
    if (name.find('.') != std::string::npos) ext.GetExt();
    else ext.clear();
    if (!ext.empty()) {
        for (const auto& type : m_types)
            for (const std::string& e : type->extensions)
                if (!byName && ext.Match(CWYPath(e), 1)) byName = type.get();
        found = WYFoundBy::Extension;
        if (!byName) {
            for (const auto& type : m_types)
                for (const std::string& e : type->aliases)
                    if (!byName && ext.Match(CWYPath(e), 1)) byName = type.get();
            found = WYFoundBy::Alias;
        }
    }
    // The contents decide when the name does not, or when they are certainly
    // another format and not at all the one the name says.
    std::vector<unsigned char> head = ReadHead(path);
    int strength = WY_SIG_NONE;
    const WY_ARCH_TYPE* byContents = BestSignature(head, path, strength);
    if (byName) {
        if (byContents && byContents != byName && strength == WY_SIG_CERTAIN && byName->signature &&
            byName->signature(head.data(), head.size(), path) == WY_SIG_NONE) {
            if (how) *how = WYFoundBy::Contents;
            return byContents;
        }
        if (how) *how = found;
        return byName;
    }
    if (byContents && how) *how = WYFoundBy::Contents;
    return byContents;
}

CWYArchive* CWYArchiveManager::Create(const CWYPath& path, WYFoundBy* how) const {
    const WY_ARCH_TYPE* type = FindType(path, how);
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
