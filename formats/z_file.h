// CVOZFile: a .Z file (Unix compress) shown as an archive of one item, the
// decompressed file, which it extracts with its own LZW decoder
// (lzw_decoder.h).  The format records no size, so the item's size is
// unknown.
#pragma once
#include "core/archive.h"
#include "core/archive_manager.h"

class CVOZFile : public CWYArchive {
public:
    CVOZFile();
    static WY_ARCH_TYPE* GetArchType();

protected:
    void _ListThread() override;
    void _ExtThread() override;
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override;
    void _Init() override {}

private:
};
