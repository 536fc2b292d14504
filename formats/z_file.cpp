// CVOZFile: listing and extraction of .Z files.
#include "formats/z_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "formats/lzw_decoder.h"
#include "platform/file_util.h"
#include "platform/strings.h"

namespace {

constexpr unsigned kMsgNotArchive = 401;   // "The file does not appear to be a valid archive."
constexpr unsigned kMsgCannotOpen = 420;   // "Cannot open archive."
constexpr unsigned kMsgReadError = 425;    // "Error reading the archive!"
constexpr unsigned kMsgCannotCreate = 449; // "Cannot create the file: %1!s!"
constexpr unsigned kMsgWriteError = 452;   // "Error: cannot write to the output file!"

// This is the read size of FeedAll: one buffer of 1 MiB, allocated per call.
constexpr std::size_t kChunk = 1 << 20;

}  // namespace

CVOZFile::CVOZFile() {
    hasEncryptedItems = 0;
    capabilities = WY_CAN_EXTRACT | WY_CAN_TEST;
}

// Each call allocates a new descriptor for the "Z" extension, whose create function makes a fresh
// CVOZFile.
WY_ARCH_TYPE* CVOZFile::GetArchType() {
    auto* t = new WY_ARCH_TYPE;
    t->extensions = {"Z"};
    t->create = [] { return static_cast<CWYArchive*>(new CVOZFile); };
    t->filter = WY_LoadString(1587);
    t->className = "CVOZFile";
    return t;
}

// Listing only opens the file, refuses a directory and checks the two magic bytes 0x1F 0x9D;
// nothing is decoded. The single item is named from the file name with its path and extension cut.
// Its size is unknown because it is not read from the stream, while its packed size and time come
// from the file's own stat.
void CVOZFile::_ListThread() {
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    unsigned char magic[2] = {};
    bool ok = ::pread(fd, magic, 2, 0) == 2 && magic[0] == 0x1F && magic[1] == 0x9D;
    ::close(fd);
    if (!ok) {
        ReportError(WY_LoadString(kMsgNotArchive));
        return;
    }
    auto item = std::make_unique<CWYItem>();
    CWYPath name = fileName;
    name.CutPath();
    name.CutExt();
    // This handles a name left empty after the cuts.
    if (name.empty()) name = "unnamed";
    item->name = name;
    item->size = WY_SIZE_UNKNOWN;
    item->packedSize = static_cast<std::uint64_t>(st.st_size);
    item->time = CWYTime(static_cast<std::int64_t>(st.st_mtime));
    AddItem(std::move(item));
}

void CVOZFile::_ExtThread() {
    if (items.empty() || extractIds.empty()) return;
    // The stream holds exactly one item, so item 0 is extracted whichever id was asked for.
    extractIds[0] = 0;  // one item, whatever was queued
    CWYItem* item = items[0].get();
    CWYPath target;
    GetFullExtPath(0, target);
    target.ToBackSlash();
    if (!MakeOutputFolders(target, false)) {
        ReportError(WY_FormatString(kMsgCannotCreate, {target}));
        return;
    }
    // When ManualOverWrite returns false, extraction stops without any error report.
    if (!ManualOverWrite(target, 0)) return;

    int in = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    int out = CreateOutputFile(target);
    if (out < 0) {
        ::close(in);
        ReportError(WY_FormatString(kMsgCannotCreate, {target}));
        return;
    }

    CWYLzwDecoder decoder([out](const unsigned char* p, std::size_t n) { return WY_WriteAll(out, p, n); });
    const FeedEnd end = FeedAll(in, decoder, *item);
    ::close(in);
    // The close result is kept because a write failure can first show at close; it decides both
    // the unlink and the write-error message.
    bool closed = ::close(out) == 0;
    if (end == FeedEnd::Aborted) return;  // the partial file stays
    // Any other end but a whole stream leaves no partial file behind.
    if (end == FeedEnd::ReadFailed || decoder.GetStatus() != CWYLzwDecoder::LZW_OK || !closed)
        ::unlink(target.c_str());
    if (end == FeedEnd::ReadFailed) {
        ReportError(WY_LoadString(kMsgReadError));
        return;
    }
    // Each decoder status maps to its own message. A corrupt stream is reported through
    // EntryFailedNotice on the item, not through ReportError.
    switch (decoder.GetStatus()) {
    case CWYLzwDecoder::LZW_OK:
        if (!closed) {
            ReportError(WY_LoadString(kMsgWriteError));
            return;
        }
        // The time is set only once the whole stream was decoded and the output closed cleanly.
        WY_SetFileTime(target, item->time.GetTime());
        return;
    case CWYLzwDecoder::LZW_SHORT_HEADER:
        ReportError(WY_LoadString(kMsgReadError));
        return;
    case CWYLzwDecoder::LZW_WRITE_ERROR:
        ReportError(WY_LoadString(kMsgWriteError));
        return;
    case CWYLzwDecoder::LZW_BAD_MAGIC:
        ReportError(WY_LoadString(kMsgNotArchive));
        return;
    case CWYLzwDecoder::LZW_CORRUPT:
        EntryFailedNotice(item->FullName(), WY_ENTRY_CORRUPT, WY_LoadString(kMsgNotArchive));
        return;
    }
}

// The loop reads chunks, retries on EINTR and feeds the decoder. When Feed returns false the loop
// stops, but it still calls Finish and returns Fed, so the caller judges the end by the decoder
// status. Abort is checked after each chunk, and Finish runs then too.
CVOZFile::FeedEnd CVOZFile::FeedAll(int in, CWYLzwDecoder& decoder, const CWYItem& item) {
    std::vector<unsigned char> buf(kChunk);
    std::uint64_t readSoFar = 0;
    // A packed size of zero or unknown becomes 1.0, so progress reads 1 at once. Example: with 4
    // MiB packed and 1 MiB read, progress is 0.25, and it is capped at 1.
    const double packed =
        item.packedSize && item.packedSize != WY_SIZE_UNKNOWN ? static_cast<double>(item.packedSize) : 1.0;
    for (;;) {
        ssize_t r = ::read(in, buf.data(), buf.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return FeedEnd::ReadFailed;
        if (r == 0) break;
        readSoFar += static_cast<std::uint64_t>(r);
        bool fed = decoder.Feed(buf.data(), static_cast<std::size_t>(r));
        Feedback()->Progress(static_cast<float>(std::min(1.0, static_cast<double>(readSoFar) / packed)), item.name);
        if (!fed) break;
        if (abortFlag) {
            decoder.Finish();
            return FeedEnd::Aborted;
        }
    }
    decoder.Finish();
    return FeedEnd::Fed;
}

// Decodes the whole stream and writes nothing.  .Z keeps no check value:
// a stream that decodes to its end is sound.
void CVOZFile::_TestThread() {
    // The sink accepts and drops every byte, so only the decoder status counts. A read failure
    // goes to ReportError, and a bad stream goes to OnTest_Error only when feedback is set.
    if (items.empty()) return;
    CWYItem* item = items[0].get();
    int in = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ReportError(WY_LoadString(kMsgCannotOpen));
        return;
    }
    CWYLzwDecoder decoder([](const unsigned char*, std::size_t) { return true; });
    const FeedEnd end = FeedAll(in, decoder, *item);
    ::close(in);
    if (end == FeedEnd::Aborted) return;
    if (end == FeedEnd::ReadFailed) {
        ReportError(WY_LoadString(kMsgReadError));
        return;
    }
    if (decoder.GetStatus() != CWYLzwDecoder::LZW_OK && feedback) feedback->OnTest_Error(item->FullName(), 1);
}
