// The front ends' registry contents: every handler, in the order that
// decides ties between extensions (zip first, so .exe goes to zip).
//
// A zip, tar, gzip or .Z handler left out of the tree is registered as a
// placeholder with the same recognition, so extension matching never
// depends on build state.
#include "core/archive_manager.h"
#include "formats/placeholders.h"
#include "formats/rar_file.h"
#include "formats/cab_file.h"
#include "formats/ace_file.h"
#include "formats/arj_file.h"
#include "formats/lha_file.h"
#include "formats/ha_file.h"
#include "formats/sevenzip_file.h"
#include "formats/stream_file.h"
#include "formats/iso_file.h"
#include "formats/cpio_file.h"
#include "formats/ar_file.h"

#if __has_include("formats/zip_file.h")
#include "formats/zip_file.h"
#define WY_HAVE_ZIP 1
#endif
#if __has_include("formats/tar_file.h")
#include "formats/tar_file.h"
#define WY_HAVE_TAR 1
#endif
#if __has_include("formats/gz_file.h")
#include "formats/gz_file.h"
#define WY_HAVE_GZ 1
#endif
#if __has_include("formats/z_file.h")
#include "formats/z_file.h"
#define WY_HAVE_Z 1
#endif

void WY_RegisterAllTypes(CWYArchiveManager& manager) {
#ifdef WY_HAVE_ZIP
    manager.RegArchiveType(CWYZipFile::GetArchType());
#else
    manager.RegArchiveType(WY_PlaceholderArchType(WYPlaceholderKind::Zip));
#endif
    manager.RegArchiveType(CVORarFile::GetArchType());
    manager.RegArchiveType(CVOCabFile::GetArchType());
    manager.RegArchiveType(CVOAceFile::GetArchType());
    manager.RegArchiveType(CVOArjFile::GetArchType());
#ifdef WY_HAVE_TAR
    manager.RegArchiveType(CVOTarFile::GetArchType());
#else
    manager.RegArchiveType(WY_PlaceholderArchType(WYPlaceholderKind::Tar));
#endif
    manager.RegArchiveType(CVOLhaFile::GetArchType());
    manager.RegArchiveType(CVOHaFile::GetArchType());
#ifdef WY_HAVE_GZ
    manager.RegArchiveType(CVOGzFile::GetArchType());
#else
    manager.RegArchiveType(WY_PlaceholderArchType(WYPlaceholderKind::Gzip));
#endif
#ifdef WY_HAVE_Z
    manager.RegArchiveType(CVOZFile::GetArchType());
#else
    manager.RegArchiveType(WY_PlaceholderArchType(WYPlaceholderKind::UnixCompress));
#endif
    // Beyond the ten: the types read through libarchive.
    manager.RegArchiveType(CVO7zFile::GetArchType());
    manager.RegArchiveType(CVOStreamFile::GetArchType());
    manager.RegArchiveType(CVOIsoFile::GetArchType());
    manager.RegArchiveType(CVOCpioFile::GetArchType());
    manager.RegArchiveType(CVOArFile::GetArchType());
}
