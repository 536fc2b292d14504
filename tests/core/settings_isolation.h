// Shared by the core support tests: settings and desktop files go to a
// private folder (never the real user's), and message boxes are answered by
// a script instead of a console.
#pragma once
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui_services.h"

namespace testsupport {

// The folder that XDG_CONFIG_HOME and XDG_DATA_HOME point into for this
// test process (set before main runs).
const std::string& IsolatedHome();

// Records every message box and answers from a queue (WY_IDCANCEL when empty).
class ScriptedUI : public CWYUIServices {
public:
    struct Box {
        std::string text;
        unsigned style;
    };
    ScriptedUI() { WY_SetUI(this); }
    ~ScriptedUI() override { WY_SetUI(nullptr); }
    void Answer(std::initializer_list<int> answers) { m_answers.insert(m_answers.end(), answers); }
    const std::vector<Box>& Boxes() const { return m_boxes; }

    int MessageBox(WYWindow, const std::string& text, const std::string&, unsigned style) override {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back({text, style});
        if (m_answers.empty()) return WY_IDCANCEL;
        int a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    int OverwriteDialog(WYWindow, const std::string&, const std::string&, const std::string&,
                        const std::string&, std::uint64_t, std::uint64_t) override {
        return WY_OVR_NO;
    }
    bool PasswordDialog(WYWindow, const std::string&, std::string&) override { return false; }
    int DiskChangeDialog(WYWindow, unsigned, bool&) override { return WY_IDCANCEL; }

private:
    std::mutex m_mutex;
    std::deque<int> m_answers;
    std::vector<Box> m_boxes;
};

}  // namespace testsupport
