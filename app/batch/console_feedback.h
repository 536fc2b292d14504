// The batch commands' feedback: errors and questions on standard error, a
// one-line progress bar on standard error when it is a terminal.
//
// Without a terminal on standard input no question waits for an answer:
// each gets its safe answer (No, Cancel, keep the existing file).  Answers
// given on the command line (--overwrite, --skip-existing, --password) are
// given here before anything is asked.
#pragma once
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/batch/list_lines.h"
#include "core/archive.h"

class CConsoleFeedback : public CWYCompFeedback {
public:
    // progress: -1 decide from isatty(2); interactive: -1 decide from isatty(0).
    explicit CConsoleFeedback(int progress = -1, int interactive = -1);
    ~CConsoleFeedback() override;

    // The password given on the command line, offered once per item.
    void SetPassword(const std::string& password) { m_password = password; m_havePassword = true; }

    void OnError(std::string message, int fatal, unsigned code) override;
    unsigned OnQuestion(std::string message, unsigned style, unsigned helpId) override;
    int OnOverWrite(CWYPath existing, CWYPath incoming, std::string existingDate,
                    std::string incomingDate, std::uint64_t existingSize,
                    std::uint64_t incomingSize) override;
    int OnPassword(CWYPath item, std::string& password) override;
    int DiskPrompt(unsigned disk, int writing, int nextPart) override;
    void OnTest_Error(CWYPath item, unsigned code) override;
    // Without a terminal the entry is named on stderr and the run goes on.
    int OnEntryFailed(CWYPath item, unsigned code) override;
    void Progress(float fraction, CWYPath current) override;
    void OnList_End() override;
    // Every item listed from now on becomes a line of `sink` (null: none).
    void CollectListing(CListLines* sink) { m_listing = sink; }
    void OnList_File(CWYItem* item) override;
    // Called (on the worker) with every item listed from now on (null: none).
    void OnEachListed(std::function<void(const CWYItem&)> listener) { m_onListed = std::move(listener); }
    void OnTest_End() override;
    void OnExt_End() override;
    void OnAdd_End() override;

    // Removes the progress bar from the terminal line.
    void ClearProgress();
    const std::vector<std::string>& TestErrors() const { return m_testErrors; }
    // The entries reported through OnEntryFailed, as the handler named them.
    const std::vector<std::string>& FailedEntries() const { return m_failedEntries; }
    int ErrorCount() const { return m_errors; }
    // A handler found that the file is not an archive of its type (it
    // reports message 401 with that code).
    bool NotAnArchive() const { return m_notArchive; }

    // Writes "corvane: <text>" on standard error (clearing the bar first).
    void Say(const std::string& text);

private:
    bool m_progress;
    bool m_interactive;
    std::mutex m_mutex;
    bool m_barShown = false;
    std::chrono::steady_clock::time_point m_lastDraw{};
    int m_lastPercent = -1;
    std::string m_password;
    bool m_havePassword = false;
    std::string m_lastPasswordItem;
    std::vector<std::string> m_testErrors;
    std::vector<std::string> m_failedEntries;
    int m_errors = 0;
    bool m_notArchive = false;
    CListLines* m_listing = nullptr;
    std::function<void(const CWYItem&)> m_onListed;
};
