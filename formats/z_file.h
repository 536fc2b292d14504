// CVOZFile: a .Z file (Unix compress) shown as an archive of one item, the
// decompressed file, which it extracts with its own LZW decoder
// (lzw_decoder.h).  The format records no size, so the item's size is
// unknown.
#pragma once
#include "core/archive.h"
#include "core/archive_manager.h"

class CWYLzwDecoder;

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
    enum class FeedEnd { Fed, ReadFailed, Aborted };
    // Reads the whole of `in` into the decoder, reporting progress for
    // `item`, and finishes the stream unless reading failed.
    FeedEnd FeedAll(int in, CWYLzwDecoder& decoder, const CWYItem& item);
};
