// Stand-in handlers for builds that leave a format's handler out.
//
// Each one is recognised exactly like the real handler (extensions,
// file-dialog filter, capability bits), so the registry, the open dialog and
// the command enabling behave the same; every operation refuses with a
// message through the feedback chain and sets the error flag.  While the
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







// Stand-in descriptors for the four handlers that are written elsewhere.
enum class WYPlaceholderKind { Zip, Tar, Gzip, UnixCompress };
WY_ARCH_TYPE* WY_PlaceholderArchType(WYPlaceholderKind kind);
