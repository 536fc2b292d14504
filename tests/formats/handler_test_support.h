// The harness of the format tests: a handler opened directly on a file with a
// feedback that records what the handler says and answers its questions as the
// test chose, the requests run on the handler's worker, and the little-endian
// writers the crafted archives are built with.
//
//   auto o = ListWith<CVOTarFile>(path);      // opened and listed
//   o->Extract(dest);                         // every entry, with folders
//   EXPECT_TRUE(o->fb.errors.empty());        // nothing said while listing or extracting
//
// A test file that needs other answers from the start opens first and lists
// after setting them:
//
//   auto o = OpenWith<CVORarFile>(path);
//   o->fb.password = "secret";
//   o->List();
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/archive.h"
#include "platform/ui_services.h"

namespace testsupport {

// Records every message, question and test failure, in order, and answers
// without a person: nothing here reaches the UI services, so a test never
// waits on a terminal.  Derive to add behaviour for one test (a file that
// appears while a question is up, an abort at some point).
struct HandlerRecorder : CWYCompFeedback {
    // ---- what the handler said ----
    std::vector<std::string> errors, questions, comments;
    std::vector<std::string> listed;      // full names, as OnList_File announced them
    std::vector<std::string> testErrors;  // items Test found damaged, as the handler names them
    std::vector<unsigned> testCodes;      // ...and the code it gave for each
    std::vector<std::string> overwrites;  // the incoming paths of overwrite questions
    std::vector<float> progress;          // every fraction reported
    int passwordAsks = 0;
    int copying = 0, copied = 0;          // OnCopying / OnCopied calls

    // ---- how it answers ----
    unsigned answer = WY_IDNO;                              // a question, once `answers` is used up
    std::deque<unsigned> answers;                           // the first questions' answers, in order
    std::function<unsigned(const std::string&)> onQuestion;  // when set, answers every question instead
    int overwrite = 1;                                      // 1: replace the existing file
    std::optional<std::string> password;                    // given when asked; none: the question is refused
    int diskAnswer = 0;                                     // DiskPrompt: 1 the disk is in, 0 give up

    void OnError(std::string message, int, unsigned) override { errors.push_back(message); }
    unsigned OnQuestion(std::string message, unsigned, unsigned) override {
        questions.push_back(message);
        if (onQuestion) return onQuestion(message);
        if (answers.empty()) return answer;
        unsigned a = answers.front();
        answers.pop_front();
        return a;
    }
    void OnList_File(CWYItem* item) override { listed.push_back(item->FullName()); }
    void OnList_Comment(std::string c) override { comments.push_back(c); }
    void OnTest_Error(CWYPath item, unsigned code) override {
        testErrors.push_back(item);
        testCodes.push_back(code);
    }
    int OnOverWrite(CWYPath, CWYPath incoming, std::string, std::string, std::uint64_t, std::uint64_t) override {
        overwrites.push_back(incoming);
        return overwrite;
    }
    int OnPassword(CWYPath, std::string& pw) override {
        ++passwordAsks;
        if (!password) return 0;
        pw = *password;
        return 1;
    }
    void Progress(float f, CWYPath) override { progress.push_back(f); }
    int DiskPrompt(unsigned, int, int) override { return diskAnswer; }
    void OnCopying() override { ++copying; }
    void OnCopied() override { ++copied; }

    // Every reported fraction lay within 0..1.
    bool ProgressInRange() const {
        return std::all_of(progress.begin(), progress.end(), [](float f) { return f >= 0.0f && f <= 1.0f; });
    }
    // Each damaged item with its code, in order.
    std::vector<std::pair<std::string, unsigned>> TestFailures() const {
        std::vector<std::pair<std::string, unsigned>> v;
        for (std::size_t i = 0; i < testErrors.size(); ++i) v.emplace_back(testErrors[i], testCodes[i]);
        return v;
    }
    // The last fraction reported, or -1 before any.
    float LastProgress() const { return progress.empty() ? -1.0f : progress.back(); }
    // Forgets the outcome of earlier runs: errors, questions, test failures.
    void Forget() {
        errors.clear();
        questions.clear();
        testErrors.clear();
        testCodes.clear();
    }
};

// One handler object on one file, with its recorder attached.
template <typename Handler, typename Recorder = HandlerRecorder>
struct OpenedArchive {
    std::unique_ptr<Handler> archive;
    Recorder fb;
    // Each run starts by forgetting what earlier ones said (Recorder::Forget),
    // so that a test looks at one run at a time; off, the records add up.
    bool freshRuns = false;

    OpenedArchive() : archive(std::make_unique<Handler>()) { archive->Init(); }
    // An archive object made elsewhere (by the registry: Init and Open done).
    explicit OpenedArchive(std::unique_ptr<Handler> made) : archive(std::move(made)) {}

    // Points the handler at `path` and attaches the recorder.
    void Open(const std::string& path) {
        archive->Open(path);
        archive->SetFeedback(&fb, 0);
    }
    // Runs the queued requests on the worker and waits for them.
    void Commit() {
        if (freshRuns) fb.Forget();
        archive->AsyncCommit();
        archive->Wait();
    }
    void List() {
        archive->ListFiles();
        Commit();
    }
    // The destination and whether to keep the stored folders, for a request
    // the test queues itself.
    void ExtractTo(const std::string& dest, unsigned long useFolders) {
        archive->SetVariable(WYV_DESTINATION, dest);
        archive->SetVariable(WYV_USE_FOLDERS, useFolders);
    }
    // Extracts the items `ids` (none: every item) into `dest` with their folders.
    void Extract(const std::string& dest, const std::vector<unsigned long>& ids = {}) {
        ExtractTo(dest, 1);
        if (ids.empty()) archive->ExtractAll();
        for (unsigned long id : ids) archive->Extract(id);
        Commit();
    }
    void Test() {
        archive->Test();
        Commit();
    }

    // "name size" per item, folders as "name/", in archive order.
    std::vector<std::string> Entries() const {
        std::vector<std::string> v;
        for (auto& it : archive->GetItems())
            v.push_back(it->FullName() + (it->isFolder ? "/" : " " + std::to_string(it->size)));
        return v;
    }
    std::vector<std::string> Sorted() const { return SortedCopy(Entries()); }
    // Full names, folders with a trailing '/', in archive order.
    std::vector<std::string> Names() const {
        std::vector<std::string> v;
        for (auto& it : archive->GetItems()) v.push_back(it->FullName() + (it->isFolder ? "/" : ""));
        return v;
    }
    std::vector<std::string> SortedNames() const { return SortedCopy(Names()); }
    // The item listed under `full`, or null.
    const CWYItem* Find(const std::string& full) const {
        for (auto& it : archive->GetItems())
            if (it->FullName() == full) return it.get();
        return nullptr;
    }
    // Its position in the list, or -1.
    long IndexOf(const std::string& full) const {
        const CWYItem* it = Find(full);
        return it ? static_cast<long>(it->index) : -1;
    }

private:
    static std::vector<std::string> SortedCopy(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
};

// The archive at `path`, opened with the recorder attached but not listed.
template <typename Handler, typename Recorder = HandlerRecorder>
std::unique_ptr<OpenedArchive<Handler, Recorder>> OpenWith(const std::string& path) {
    auto o = std::make_unique<OpenedArchive<Handler, Recorder>>();
    o->Open(path);
    return o;
}

// The archive at `path`, listed, with the recorder attached.
template <typename Handler, typename Recorder = HandlerRecorder>
std::unique_ptr<OpenedArchive<Handler, Recorder>> ListWith(const std::string& path) {
    auto o = OpenWith<Handler, Recorder>(path);
    o->List();
    return o;
}

inline std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
inline std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

}  // namespace testsupport
