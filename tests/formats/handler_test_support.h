// Opening a handler directly in a test: a feedback that records errors and
// comments and answers No, the archive listed on its worker, and the
// little-endian writers the crafted archives are built with.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/archive.h"
#include "platform/ui_services.h"

namespace testsupport {

struct HandlerRecorder : CWYCompFeedback {
    std::vector<std::string> errors, comments;
    void OnError(std::string message, int, unsigned) override { errors.push_back(message); }
    void OnList_Comment(std::string c) override { comments.push_back(c); }
    unsigned OnQuestion(std::string, unsigned, unsigned) override { return WY_IDNO; }
};

template <typename Handler>
struct OpenedArchive {
    std::unique_ptr<Handler> archive = std::make_unique<Handler>();
    HandlerRecorder fb;
    // "name size" per item, folders with a trailing '/', in archive order.
    std::vector<std::string> Entries() const {
        std::vector<std::string> v;
        for (auto& it : archive->GetItems())
            v.push_back(it->FullName() + (it->isFolder ? "/" : " " + std::to_string(it->size)));
        return v;
    }
    std::vector<std::string> Sorted() const {
        auto v = Entries();
        std::sort(v.begin(), v.end());
        return v;
    }
    long Find(const std::string& full) const {
        for (auto& it : archive->GetItems())
            if (it->FullName() == full) return static_cast<long>(it->index);
        return -1;
    }
    void Commit() {
        fb.errors.clear();
        archive->AsyncCommit();
        archive->Wait();
    }
    void ExtractTo(const std::string& dest, unsigned long useFolders) {
        archive->SetVariable(WYV_DESTINATION, dest);
        archive->SetVariable(WYV_USE_FOLDERS, useFolders);
    }
};

// The archive at `path`, listed, with the recorder attached.
template <typename Handler>
std::unique_ptr<OpenedArchive<Handler>> ListWith(const std::string& path) {
    auto o = std::make_unique<OpenedArchive<Handler>>();
    o->archive->Init();
    o->archive->Open(path);
    o->archive->SetFeedback(&o->fb, 0);
    o->archive->ListFiles();
    o->Commit();
    return o;
}

inline std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

}  // namespace testsupport
