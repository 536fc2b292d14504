// The archive type registry: turns a file path into a ready archive object of
// the right handler, by file extension alone (the first registered match wins).
//
// Each handler publishes `static WY_ARCH_TYPE* GetArchType()`; a front end
// registers the descriptors it wants with WY_RegisterAllTypes (the fixed
// order: zip, rar, cab, ace, arj, tar, lzh, ha, gzip, unix compress).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"

struct WY_ARCH_TYPE {
    // Extensions without the dot; '|' is a wildcard for one decimal digit.
    std::vector<std::string> extensions;
    // Creates a new, un-initialised handler object.
    std::function<CWYArchive*()> create;
    // File-dialog filter: description|pattern| pairs.
    std::string filter;
    // Handler class name, for diagnostics and tests ("CWYZipFile").
    std::string className;
};

class CWYArchiveManager {
public:
    virtual ~CWYArchiveManager() = default;
    // Takes ownership.
    void RegArchiveType(WY_ARCH_TYPE* type);
    // A new archive object (Init and Open done) or null; the caller owns it.
    CWYArchive* Create(const CWYPath& path) const;
    std::unique_ptr<CWYArchive> CreateUnique(const CWYPath& path) const {
        return std::unique_ptr<CWYArchive>(Create(path));
    }
    int IsArchive(const CWYPath& path, int reserved = 0) const;
    unsigned GetFilterCount() const { return static_cast<unsigned>(m_types.size()); }
    void GetFilter(int index, std::string& out) const;
    void GetAllArchFilter(std::string& out) const;
    // The descriptor that Create would use, or null.
    const WY_ARCH_TYPE* FindType(const CWYPath& path) const;

private:
    std::vector<std::unique_ptr<WY_ARCH_TYPE>> m_types;
};

// Registers every handler in the fixed order (zip, rar, cab, ace, arj, tar, lzh, ha, gzip, unix compress),
// then the types read through libarchive (7z, compressed streams, iso, cpio, ar).
void WY_RegisterAllTypes(CWYArchiveManager& manager);
