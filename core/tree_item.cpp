// The folder tree over an archive's item list.
//
// Lookups keep the classic result (the first child whose name matches,
// ignoring case) but go through a per-node hash index once a node has more
// than kIndexThreshold children, so filing n items into one folder is O(n)
// instead of O(n^2).
#include "core/item.h"

#include "core/path.h"

namespace {
constexpr std::size_t kIndexThreshold = 8;

std::string_view Trimmed(std::string_view name) {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) name.remove_prefix(1);
    return name;
}

inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// "/" followed by the non-empty components of path[0, end), joined with '/'.
CWYPath RunningPath(const std::string& path, std::size_t end) {
    CWYPath running("/");
    std::size_t start = 0;
    while (start < end) {
        std::size_t stop = path.find_first_of("/\\", start);
        if (stop == std::string::npos || stop > end) stop = end;
        if (stop > start) running = running ^ path.substr(start, stop - start);
        start = stop + 1;
    }
    return running;
}

std::uint64_t AddSizes(std::uint64_t a, std::uint64_t b) {
    if (a == WY_SIZE_UNKNOWN || b == WY_SIZE_UNKNOWN) return WY_SIZE_UNKNOWN;
    return a + b;
}
}  // namespace

CWYTreeItem::~CWYTreeItem() = default;

std::size_t CWYTreeItem::FoldHash::operator()(std::string_view s) const noexcept {
    std::uint64_t h = 1469598103934665603ULL;  // FNV-1a over folded bytes
    for (char c : s) {
        h ^= Fold(static_cast<unsigned char>(c));
        h *= 1099511628211ULL;
    }
    return static_cast<std::size_t>(h);
}

bool CWYTreeItem::FoldEqual::operator()(std::string_view a, std::string_view b) const noexcept {
    return SameName(a, b);
}

namespace {
CWYTreeItem* FindIn(const std::vector<CWYTreeItem*>& nodes, std::string_view name) {
    for (CWYTreeItem* node : nodes)
        if (node->item && SameName(node->item->name, name)) return node;
    return nullptr;
}
}  // namespace

CWYTreeItem* CWYTreeItem::Find(const std::vector<CWYTreeItem*>& nodes, CWYPath name) {
    return FindIn(nodes, Trimmed(name));
}

CWYTreeItem* CWYTreeItem::FindChild(std::string_view name) const {
    if (!m_index) return FindIn(children, Trimmed(name));
    auto it = m_index->children.find(Trimmed(name));
    return it == m_index->children.end() ? nullptr : it->second;
}

CWYTreeItem* CWYTreeItem::FindFolder(std::string_view name) const {
    if (!m_index) return FindIn(folders, Trimmed(name));
    auto it = m_index->folders.find(Trimmed(name));
    return it == m_index->folders.end() ? nullptr : it->second;
}

void CWYTreeItem::IndexChild(CWYTreeItem* child) {
    std::string_view key = child->item->name;
    m_index->children.emplace(key, child);
    if (child->item->isFolder) m_index->folders.emplace(key, child);
}

void CWYTreeItem::Attach(CWYTreeItem* child) {
    if (child->item->isFolder) folders.push_back(child);
    else files.push_back(child);
    children.push_back(child);
    if (m_index) {
        IndexChild(child);
    } else if (children.size() > kIndexThreshold) {
        m_index = std::make_unique<Index>();
        m_index->children.reserve(children.size() * 2);
        for (CWYTreeItem* c : children) IndexChild(c);
    }
}

CWYTreeItem* CWYTreeItem::Create(CWYItem* item, CWYTreeItem* parent) {
    if (parent && parent->FindChild(item->name)) return nullptr;
    auto* node = new CWYTreeItem();
    node->item = item;
    node->parent = parent;
    node->itemBorrowed = 1;
    if (parent) parent->Attach(node);
    return node;
}

CWYTreeItem* CWYTreeItem::Create(const std::string& name, const CWYPath& path, CWYTreeItem* parent) {
    auto* node = new CWYTreeItem();
    node->m_ownedItem = std::make_unique<CWYItem>();
    node->m_ownedItem->name = name;
    node->m_ownedItem->path = path;
    node->m_ownedItem->isFolder = 1;
    node->m_ownedItem->index = -1;
    node->item = node->m_ownedItem.get();
    node->itemBorrowed = 0;
    node->parent = parent;
    if (parent) parent->Attach(node);
    return node;
}

void CWYTreeItem::Add(CWYItem* newItem) {
    CWYTreeItem* node = this;
    const std::string& p = newItem->path;
    std::size_t start = 0;
    if (m_lastNode && p == m_lastPath) {
        node = m_lastNode;
        start = p.size();
    }
    // Components of the item's folder path, split at '/' and '\\'.  Empty
    // components (a leading, trailing or doubled separator) are skipped, so
    // "a//b", "/a/b" and "a\\b" file into the same folders.  An invented
    // folder's path is the running path "/" ^ comp1 ^ comp2 ... above it.
    while (start < p.size()) {
        std::size_t end = p.find_first_of("/\\", start);
        if (end == std::string::npos) end = p.size();
        if (end > start) {
            std::string_view comp(p.data() + start, end - start);
            CWYTreeItem* folder = node->FindFolder(comp);
            if (!folder) folder = Create(std::string(comp), RunningPath(p, start), node);
            node = folder;
        }
        start = end + 1;
    }
    if (node != m_lastNode) {
        m_lastNode = node;
        m_lastPath = p;
    }
    CWYTreeItem* created = Create(newItem, node);
    if (!created) return;
    for (CWYTreeItem* a = node; a; a = a->parent) {
        CWYItem* ai = a->item;
        if (!ai) continue;
        ai->size = AddSizes(ai->size, newItem->size);
        ai->packedSize = AddSizes(ai->packedSize, newItem->packedSize);
        if (ai->time < newItem->time) ai->time = newItem->time;
    }
}

void CWYTreeItem::Free() {
    for (CWYTreeItem* c : children) c->Free();
    children.clear();
    folders.clear();
    files.clear();
    delete this;
}
