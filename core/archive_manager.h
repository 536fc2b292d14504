// The archive type registry: turns a file path into a ready archive object of
// the right handler.  The file's extension decides first (the first
// registered match wins), then the types' other extensions (aliases); when
// neither matches, or when the file plainly is another format than its
// extension says, the types' signatures look at the file's contents.
//
// Each handler publishes `static WY_ARCH_TYPE* GetArchType()`; a front end
// registers the descriptors it wants; WY_RegisterAllTypes
// (formats/register_types.h) registers every handler in the fixed order.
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
    // Other extensions of the format, tried after every type's own ones.
    std::vector<std::string> aliases;
    // Recognition by contents: the file's first bytes (up to
    // WY_SIGNATURE_HEAD) and its path => WY_SIG_NONE, WY_SIG_LIKELY or
    // WY_SIG_CERTAIN (core/type_signatures.h).  Null: by extension only.
    std::function<int(const unsigned char* head, std::size_t n, const CWYPath& path)> signature;
    // The format's name in messages ("zip").
    std::string formatName;
};

// How the registry chose a type.
enum class WYFoundBy { Nothing, Extension, Alias, Contents };

class CWYArchiveManager {
public:
    virtual ~CWYArchiveManager() = default;
    // Takes ownership.
    void RegArchiveType(WY_ARCH_TYPE* type);
    // A new archive object (Init and Open done) or null; the caller owns it.
    CWYArchive* Create(const CWYPath& path) const { return Create(path, nullptr); }
    CWYArchive* Create(const CWYPath& path, WYFoundBy* how) const;
    std::unique_ptr<CWYArchive> CreateUnique(const CWYPath& path) const {
        return std::unique_ptr<CWYArchive>(Create(path));
    }
    int IsArchive(const CWYPath& path, int reserved = 0) const;
    unsigned GetFilterCount() const { return static_cast<unsigned>(m_types.size()); }
    void GetFilter(int index, std::string& out) const;
    void GetAllArchFilter(std::string& out) const;
    // The descriptor that Create would use, or null; `how` tells how it was found.
    const WY_ARCH_TYPE* FindType(const CWYPath& path, WYFoundBy* how = nullptr) const;
    // The descriptor of the archive type a file holds, by its contents alone (null: none).
    const WY_ARCH_TYPE* FindTypeByContents(const CWYPath& path, int* strength = nullptr) const;

private:
    const WY_ARCH_TYPE* BestSignature(const std::vector<unsigned char>& head, const CWYPath& path,
                                      int& strength) const;
    std::vector<std::unique_ptr<WY_ARCH_TYPE>> m_types;
};
