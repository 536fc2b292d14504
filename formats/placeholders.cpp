// Placeholder handlers: right recognition, every operation refused.
#include "formats/placeholders.h"

#include "platform/strings.h"

namespace {

// Filter strings of the core string table.
constexpr unsigned kFilterZip = 1577, kFilterGz = 1582, kFilterTar = 1586, kFilterZ = 1587;

template <typename T>
WY_ARCH_TYPE* MakeType(std::vector<std::string> extensions, unsigned filterId, const char* className) {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = std::move(extensions);
    t->create = [] { return static_cast<CWYArchive*>(new T); };
    t->filter = WY_LoadString(filterId);
    t->className = className;
    return t;
}

// Stand-ins for the handlers written elsewhere: same recognition and bits.
class CVOPlaceholderZip : public CVOPlaceholderArchive {
public:
    CVOPlaceholderZip() : CVOPlaceholderArchive("Zip", 0x3FF) {}
};
class CVOPlaceholderTar : public CVOPlaceholderArchive {
public:
    CVOPlaceholderTar() : CVOPlaceholderArchive("Tar", WY_CAN_EXTRACT) {}
};
class CVOPlaceholderGz : public CVOPlaceholderArchive {
public:
    CVOPlaceholderGz() : CVOPlaceholderArchive("Gzip", 0x0C3) {}
    int IsSupported(unsigned long flags) override {
        if (!items.empty()) flags &= ~static_cast<unsigned long>(WY_CAN_ADD);
        return CWYArchive::IsSupported(flags);
    }
};
class CVOPlaceholderZ : public CVOPlaceholderArchive {
public:
    CVOPlaceholderZ() : CVOPlaceholderArchive("Unix compress (.Z)", WY_CAN_EXTRACT) {}
};

}  // namespace

CVOPlaceholderArchive::CVOPlaceholderArchive(std::string formatName, std::uint32_t caps)
    : m_format(std::move(formatName)) {
    capabilities = caps;
}

std::string CVOPlaceholderArchive::RefusalMessage(const std::string& formatName) {
    return "Corvane cannot work with " + formatName +
           " archives yet: support for this format is not part of this build.";
}

void CVOPlaceholderArchive::Refuse() {
    errorFlag = 1;
    Feedback()->OnError(RefusalMessage(m_format), 0, 0);
}

WY_ARCH_TYPE* WY_PlaceholderArchType(WYPlaceholderKind kind) {
    switch (kind) {
    case WYPlaceholderKind::Zip:
        return MakeType<CVOPlaceholderZip>({"ZIP", "JAR", "EXE"}, kFilterZip, "CWYZipFile");
    case WYPlaceholderKind::Tar:
        return MakeType<CVOPlaceholderTar>({"Tar"}, kFilterTar, "CVOTarFile");
    case WYPlaceholderKind::Gzip:
        return MakeType<CVOPlaceholderGz>({"GZ", "TGZ"}, kFilterGz, "CVOGzFile");
    case WYPlaceholderKind::UnixCompress:
        return MakeType<CVOPlaceholderZ>({"Z"}, kFilterZ, "CVOZFile");
    }
    return nullptr;
}
