// The zip writer's global option set and its setters.
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "engines/zipwriter/zip_writer_internal.h"

namespace zipw {

// Setters collect options here; ZipRun moves them out and resets this to defaults, so each run
// starts fresh even when it fails, while g_callback and g_threads survive both ZipRun and
// ZipReset.
Options g_options;
ZipCallback g_callback = nullptr;
int g_threads = 0;
// Holds the result of the last ZipRun, read back by ZipGetError.
int g_lastError = 0;
Limits g_limits;

const Limits& CurrentLimits() { return g_limits; }

int RunWith(const Options& o, ZipCallback cb, int threads);  // zip_writer_run.cpp

namespace {

// A setter that copies text reports memory failure as 0, as callers expect.
template <typename F>
int Guard(F f) {
    // Only std::bad_alloc becomes 0; any other exception still propagates to the caller.
    try {
        f();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

}  // namespace
}  // namespace zipw

using zipw::g_options;
using zipw::Guard;

int ZipSetArchive(const char* path) {
    // A null or empty path is refused and leaves the previous archive name in place.
    if (!path || !*path) return 0;
    return Guard([&] { g_options.archive = path; });
}
int ZipSetComment(const char* text) {
    return Guard([&] {
        g_options.comment = text ? text : "";
        // The end record holds at most 65535 bytes; cut at a character boundary.
        if (g_options.comment.size() > 0xFFFF) {
            // Step back over UTF-8 continuation bytes (10xxxxxx) so no character is split: a
            // 3-byte character at 65534..65536 leaves comment[65535] a continuation, n stops at
            // 65534 on the lead byte, and the whole character is dropped.
            std::size_t n = 0xFFFF;
            while (n > 0 && (static_cast<unsigned char>(g_options.comment[n]) & 0xC0) == 0x80) --n;
            g_options.comment.resize(n);
        }
        // Setting a comment cancels an earlier clear, and ZipClearComment(1) cancels a set, so the
        // last call wins.
        g_options.setComment = true;
        g_options.clearComment = false;
    });
}
int ZipSetDeleteMode(int on) { g_options.deleteMode = on != 0; return 1; }
int ZipClearComment(int on) {
    g_options.clearComment = on != 0;
    if (on) g_options.setComment = false;
    return 1;
}
int ZipSetPassword(const char* text) {
    return Guard([&] { g_options.password = text ? text : ""; });
}
int ZipSetEncryption(int kind) {
    // Only 0 and 1 are accepted; the run treats 1 as AES-256 and 0 as traditional encryption.
    if (kind != 0 && kind != 1) return 0;
    g_options.encryption = kind;
    return 1;
}
int ZipSetNameDecoder(ZipNameDecoder decoder) {
    g_options.nameDecoder = decoder;
    return 1;
}
int ZipSetFreshen(int on) { g_options.freshen = on != 0; return 1; }
int ZipSetFiles(const char* list) {
    return Guard([&] {
        g_options.files.clear();
        std::string s = list ? list : "";
        std::size_t start = 0;
        // Splits on '|' and skips empty pieces: "a||b|" yields {"a", "b"}, and a null or empty
        // list yields no files.
        while (start <= s.size()) {
            std::size_t bar = s.find('|', start);
            if (bar == std::string::npos) bar = s.size();
            if (bar > start) g_options.files.push_back(s.substr(start, bar - start));
            start = bar + 1;
        }
    });
}
int ZipSetOption21(int v) { g_options.opt21 = v; return 1; }
int ZipSetOption22(int v) { g_options.opt22 = v; return 1; }
int ZipSetOption23(int v) { g_options.opt23 = v; return 1; }
int ZipSetOption26(int v) { g_options.opt26 = v; return 1; }
int ZipSetOption28(int v) { g_options.opt28 = v; return 1; }
int ZipSetOption29(int v) { g_options.opt29 = v; return 1; }
int ZipReset() {
    g_options = zipw::Options{};
    return 1;
}
int ZipSetCallback(ZipCallback callback) { zipw::g_callback = callback; return 1; }
int ZipSetOverwrite(int mode) {
    // Only 10 (ask) and 11 (replace) can be set; the current value is returned either way, so a
    // bad mode reads back the unchanged setting.
    if (mode == 10 || mode == 11) g_options.overwrite = mode;
    return g_options.overwrite;
}
int ZipSetRecurse(int on) { g_options.recurse = on != 0; return 1; }
int ZipSetAttributeMask(int mask) {
    if (mask >= 0 && mask <= 39) g_options.attributeMask = mask;
    return g_options.attributeMask;
}
int ZipSetBaseFolder(const char* folder) {
    return Guard([&] { g_options.baseFolder = folder ? folder : ""; });
}
int ZipSetPathMode(int mode) {
    // 0 keeps the last path component, 1 names entries relative to the base folder, 2 keeps the
    // full path minus its leading '/'.
    if (mode >= 0 && mode <= 2) g_options.pathMode = mode;
    return g_options.pathMode;
}
int ZipSetLevel(int level) {
    if (level >= 0 && level <= 3) g_options.level = level;
    return g_options.level;
}
int ZipSetTempFolder(const char* folder) {
    return Guard([&] { g_options.tempFolder = folder ? folder : ""; });
}
int ZipSetSpanning(int on) { g_options.spanning = on != 0; return 1; }
int ZipSetSpanSize(long low, long high) {
    // Each long is cut to its low 32 bits before joining: low 5 with high 1 gives 0x100000005.
    g_options.spanSize = (std::uint64_t(std::uint32_t(high)) << 32) | std::uint32_t(low);
    return 1;
}
int ZipSetUpdate(int on) { g_options.update = on != 0; return 1; }

int ZipSetThreads(int count) {
    // Negative counts become 0, which ZipRun treats as "choose automatically".
    zipw::g_threads = count < 0 ? 0 : count;
    return 1;
}

int ZipRun() {
    if (g_options.archive.empty()) {
        g_options = zipw::Options{};
        return zipw::g_lastError = -1;
    }
    int threads = zipw::g_threads;
    if (threads == 0) {
        // The variable is read only when no count was set; atoi yields 0 for non-numbers, falling
        // through to the hardware count, and 1 when that is unknown too.
        if (const char* env = std::getenv("CORVANE_ZIP_THREADS")) threads = std::atoi(env);
    }
    if (threads <= 0) threads = int(std::thread::hardware_concurrency());
    if (threads <= 0) threads = 1;
    zipw::Options o = std::move(g_options);
    g_options = zipw::Options{};
    int rc;
    try {
        rc = zipw::RunWith(o, zipw::g_callback, threads);
    } catch (const std::bad_alloc&) {
        // Running out of memory anywhere in the run is reported as code 4.
        rc = 4;
    }
    zipw::g_lastError = rc;
    return rc;
}

int ZipGetError() { return zipw::g_lastError; }

namespace zipwriter_testing {
void SetZip64Limits(std::uint64_t sizeLimit, std::uint32_t countLimit) {
    // Zero restores the usual zip limits; smaller values make the run take its zip64 paths on
    // small test files.
    zipw::g_limits.size = sizeLimit ? sizeLimit : 0xFFFFFFFFull;
    zipw::g_limits.count = countLimit ? countLimit : 0xFFFF;
}
}  // namespace zipwriter_testing
