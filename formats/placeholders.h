// Handlers of formats whose engines are not built in yet.
//
// Each one is recognised exactly like the real handler will be (extensions,
// file-dialog filter, capability bits), so the registry, the open dialog and
// the command enabling already behave as they will; every operation refuses
// with a message through the feedback chain and sets the error flag.
//
// CVORarFile, CVOCabFile, CVOAceFile, CVOArjFile, CVOLhaFile and CVOHaFile
// stand for their formats until the real handlers replace them: each one
// steps aside as soon as its handler's header is in the tree.  While the
// zip, tar, gzip or unix-compress handler is missing from the tree, the
// registry uses WY_PlaceholderArchType for it instead.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/archive_manager.h"

class CVOPlaceholderArchive : public CWYArchive {
public:
    CVOPlaceholderArchive(std::string formatName, std::uint32_t caps);
    const std::string& FormatName() const { return m_format; }
    // The refusal text: "Corvane cannot open <format> archives yet: ..."
    static std::string RefusalMessage(const std::string& formatName);

protected:
    void _ListThread() override { Refuse(); }
    void _ExtThread() override { Refuse(); }
    void _AddThread() override { Refuse(); }
    void _DelThread() override { Refuse(); }
    void _TestThread() override { Refuse(); }
    void _Init() override {}

private:
    void Refuse();
    std::string m_format;
};


#if !__has_include("formats/cab_file.h")
class CVOCabFile : public CVOPlaceholderArchive {
public:
    CVOCabFile();
    static WY_ARCH_TYPE* GetArchType();
    // Adding is only offered while the archive holds no items (a cabinet is
    // always written new).
    int IsSupported(unsigned long flags) override;
};
#endif





// Stand-in descriptors for the four handlers that are written elsewhere.
enum class WYPlaceholderKind { Zip, Tar, Gzip, UnixCompress };
WY_ARCH_TYPE* WY_PlaceholderArchType(WYPlaceholderKind kind);
