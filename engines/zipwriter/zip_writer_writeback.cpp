// Disk writing behind the writer.
//
// A changed archive is flushed to the disk before it is renamed over the old
// one, so that a power cut leaves either archive whole.  Left to the end,
// that flush waits for every byte at once, after all the copying and
// compressing is done.  The pacer starts the disk writing of each stretch as
// soon as it is written, and lets at most a window of written bytes wait for
// the disk, so the flush before the rename has little left to do and the
// page cache does not fill with a whole archive of dirty pages.
#include "engines/zipwriter/zip_writer_internal.h"

#include <fcntl.h>

namespace zipw {

namespace {

constexpr std::uint64_t kStartEvery = 8u << 20;  // start writing in 8 MiB stretches
constexpr std::uint64_t kWindow = 64u << 20;     // bytes allowed to wait for the disk

}  // namespace

void WritebackPacer::Reset(int fd) {
    fd_ = fd;
    started_ = settled_ = 0;
}

void WritebackPacer::Advance(std::uint64_t end) {
    if (fd_ < 0) return;
    if (end < started_) {
        // The file was cut back (a source that failed to read).
        started_ = end;
        if (settled_ > end) settled_ = end;
        return;
    }
    if (end - started_ < kStartEvery) return;
    // Errors here are not reported: the flush before the rename reports them.
    sync_file_range(fd_, off_t(started_), off_t(end - started_), SYNC_FILE_RANGE_WRITE);
    started_ = end;
    if (started_ - settled_ > kWindow) {
        std::uint64_t upTo = started_ - kWindow / 2;
        sync_file_range(fd_, off_t(settled_), off_t(upTo - settled_),
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        settled_ = upTo;
    }
}

}  // namespace zipw
