// Every handler, in the order that decides ties between extensions (zip
// first, so .exe goes to zip), then the types read through libarchive.
#include "formats/register_types.h"

#include "core/archive_manager.h"
#include "formats/ace_file.h"
#include "formats/ar_file.h"
#include "formats/arj_file.h"
#include "formats/cab_file.h"
#include "formats/cpio_file.h"
#include "formats/gz_file.h"
#include "formats/ha_file.h"
#include "formats/iso_file.h"
#include "formats/lha_file.h"
#include "formats/rar_file.h"
#include "formats/sevenzip_file.h"
#include "formats/stream_file.h"
#include "formats/tar_file.h"
#include "formats/z_file.h"
#include "formats/zip_file.h"

void WY_RegisterAllTypes(CWYArchiveManager& manager) {
    manager.RegArchiveType(CWYZipFile::GetArchType());
    manager.RegArchiveType(CVORarFile::GetArchType());
    manager.RegArchiveType(CVOCabFile::GetArchType());
    manager.RegArchiveType(CVOAceFile::GetArchType());
    manager.RegArchiveType(CVOArjFile::GetArchType());
    manager.RegArchiveType(CVOTarFile::GetArchType());
    manager.RegArchiveType(CVOLhaFile::GetArchType());
    manager.RegArchiveType(CVOHaFile::GetArchType());
    manager.RegArchiveType(CVOGzFile::GetArchType());
    manager.RegArchiveType(CVOZFile::GetArchType());
    // Beyond the ten: the types read through libarchive.
    manager.RegArchiveType(CVO7zFile::GetArchType());
    manager.RegArchiveType(CVOStreamFile::GetArchType());
    manager.RegArchiveType(CVOIsoFile::GetArchType());
    manager.RegArchiveType(CVOCpioFile::GetArchType());
    manager.RegArchiveType(CVOArFile::GetArchType());
}
