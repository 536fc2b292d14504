// Archive entries, the folder tree built over them, and their time value.
//
// Handlers describe an archive as a flat, ordered list of CWYItem (owned by
// the archive).  The user interface builds a CWYTreeItem tree over that list,
// inventing the folder nodes an archive implies but does not store and adding
// sizes and latest dates into every folder.
//
// Sizes are unsigned 64-bit with all ones (WY_SIZE_UNKNOWN) meaning unknown,
// and times are 64-bit seconds, so entries over 4 GiB and dates past 2038
// are carried whole.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/path.h"
#include "platform/file_util.h"

// A date-time: seconds since 1970-01-01 00:00 UTC, shown in local time.
class CWYTime {
public:
    CWYTime() = default;
    CWYTime(std::int64_t t) : m_time(t) {}
    // Local time, any year (64-bit seconds hold dates past 2037); dst: -1 let
    // the C library decide, 0 standard time, 1 daylight-saving time.
    CWYTime(int year, int month, int day, int hour, int minute, int second, int dst);
    // MS-DOS packed date and time, read as local time.
    CWYTime(std::uint16_t dosDate, std::uint16_t dosTime, int dst);
    // Windows FILETIME (100 ns ticks since 1601-01-01 UTC).
    static CWYTime FromFileTime(std::uint64_t fileTime);

    std::int64_t GetTime() const { return m_time; }
    int CompareDate(const CWYTime& other) const;  // -1, 0, 1 on local calendar dates
    int CompareTime(const CWYTime& other) const;  // -1, 0, 1 on local time of day
    std::string GetShortDate() const;             // "YYYY-MM-DD" local
    std::string GetShortTime() const;             // "HH:MM" local
    std::string Format(const char* strftimeFormat) const;
    // DOS date/time of this instant in local time (for zip headers).
    void ToDos(std::uint16_t& dosDate, std::uint16_t& dosTime) const;

    bool operator<(const CWYTime& o) const { return m_time < o.m_time; }
    bool operator==(const CWYTime& o) const { return m_time == o.m_time; }
    bool operator!=(const CWYTime& o) const { return m_time != o.m_time; }

private:
    std::int64_t m_time = 0;
};

class CWYItem {
public:
    CWYItem() = default;
    virtual ~CWYItem() = default;

    CWYPath name;         // own name: last component, no separators
    CWYPath path;         // folder inside the archive, no leading/trailing separator
    std::string comment;  // free text (the main program keeps the archive comment in the root)
    CWYTime time;
    std::uint64_t size = 0;        // WY_SIZE_UNKNOWN when unknown
    std::uint64_t packedSize = 0;  // WY_SIZE_UNKNOWN when unknown
    int isFolder = 0;
    std::int64_t handlerData = 0;  // free for the handler
    std::int64_t index = -1;       // position in the archive's list; -1 for invented folders
    std::uint32_t attributes = 0;  // handler-supplied attribute or mode bits (optional)
    int encrypted = 0;             // handler-supplied: entry is encrypted

    // Top-level "setup.exe" or "install.exe", any case.
    int IsSetup() const;
    // path ^ name with '/' separators and no leading separator: "docs/a.txt".
    std::string FullName() const;
};

// One node of the folder tree.  A node owns its child nodes; it borrows its
// item from the archive unless it invented the folder (itemBorrowed == 0).
//
// Lookup of a child by name ignores case and returns the first match, as a
// linear scan would, but goes through a per-node index so that a folder with
// hundreds of thousands of entries is filed in linear time.
class CWYTreeItem {
public:
    ~CWYTreeItem();
    CWYTreeItem(const CWYTreeItem&) = delete;
    CWYTreeItem& operator=(const CWYTreeItem&) = delete;

    std::vector<CWYTreeItem*> folders;   // folder children, insertion order
    std::vector<CWYTreeItem*> files;     // file children, insertion order
    std::vector<CWYTreeItem*> children;  // all children, insertion order (owned)
    CWYItem* item = nullptr;
    CWYTreeItem* parent = nullptr;
    int itemBorrowed = 1;

    // A node for an archive item; none when a sibling already has that name.
    static CWYTreeItem* Create(CWYItem* item, CWYTreeItem* parent);
    // A node with an invented folder item (index -1) that the node owns.
    static CWYTreeItem* Create(const std::string& name, const CWYPath& path, CWYTreeItem* parent);
    // First node of `nodes` whose item's name equals `name` ignoring case
    // (one leading and one trailing separator dropped first).  Linear.
    static CWYTreeItem* Find(const std::vector<CWYTreeItem*>& nodes, CWYPath name);
    // Indexed lookups among this node's folder children / all children.
    CWYTreeItem* FindFolder(std::string_view name) const;
    CWYTreeItem* FindChild(std::string_view name) const;

    // Called on the root: files `item` into the tree.
    void Add(CWYItem* item);
    int HasChildren() const { return folders.empty() ? 0 : 1; }
    // Frees the whole subtree and this node (delete this).
    void Free();

private:
    CWYTreeItem() = default;
    void Attach(CWYTreeItem* child);
    // Lower-cased name => first child (and first folder child) with that
    // name; made once a node has more than a few children, so small folders
    // and leaves cost nothing extra.
    // Keys view the children's own item names (stable while the tree lives),
    // hashed and compared ignoring ASCII case, so lookups allocate nothing.
    struct FoldHash {
        std::size_t operator()(std::string_view s) const noexcept;
    };
    struct FoldEqual {
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    using NameMap = std::unordered_map<std::string_view, CWYTreeItem*, FoldHash, FoldEqual>;
    struct Index {
        NameMap children;
        NameMap folders;
    };
    void IndexChild(CWYTreeItem* child);
    mutable std::unique_ptr<Index> m_index;
    // On the root: the folder path of the last item filed and the node it
    // reached.  Archives list a folder's entries together, so most items
    // skip the walk down the tree.
    std::string m_lastPath;
    CWYTreeItem* m_lastNode = nullptr;
    std::unique_ptr<CWYItem> m_ownedItem;
};

// Case folding used by the tree: ASCII letters are folded, other bytes kept.
std::string WY_FoldCase(std::string_view s);
// Whether `a` and `b` are equal under that folding (without folded copies).
bool WY_EqualNoCase(std::string_view a, std::string_view b);
