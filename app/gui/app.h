// CCorvaneApp: start-up, the recent-file list, help and the welcome screen.
//
// Settings live in the profile file (platform/profile.h) in the program's own
// sections; the recent files in "Recent File List"/"File1".."File9"; the
// window and tool-bar state under "BCG".
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CCorvaneDoc;
class CMainFrame;
class QUrl;

class CCorvaneApp {
public:
    static constexpr const char* kHomePage = "https://corvane.example.org/";
    static constexpr const char* kBugPage = "https://corvane.example.org/bugreport";
    static constexpr const char* kSuggestPage = "https://corvane.example.org/suggest";
    static constexpr const char* kFaqPage = "https://corvane.example.org/faq";
    static constexpr int kRecentCount = 9;

    CCorvaneApp();
    ~CCorvaneApp();

    // Creates the window; opens `archive` when given (false when that
    // fails).  showWelcome: run the welcome screen when there is no archive
    // and "Welcome"/"ShowStartup" is on.
    bool InitInstance(const std::string& archive, bool showWelcome);

    CMainFrame* Frame() const { return m_frame.get(); }
    CCorvaneDoc* Doc() const { return m_doc.get(); }

    std::vector<std::string> RecentFiles() const;
    void AddToRecentFileList(const std::string& path);
    void OpenRecent(int index);

    void OnWelcome();
    void OnAbout();
    // Runs a command id from the welcome screen (wizards, open, recent file).
    void RunCommand(int id);

    // Opens the user guide page of `topic` (10 the main page).
    void Help(int topic);
    // Topic for a help context id (the fixed table; 10 when not listed).
    static int TopicForContext(unsigned contextId);
    // The guide page's file for a topic ("index.html" for 10).
    static std::string PageForTopic(int topic);
    // The folder of the installed guide, empty when none is found.
    static std::string GuideFolder();

    // Every guide page and web address the program shows goes through
    // OpenUrl: by default the desktop's handler, or the opener set here
    // (tests use it so that no browser starts; an empty one restores the
    // default).  Returns whether the page could be opened.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener opener);
    static bool OpenUrl(const QUrl& url);

private:
    std::unique_ptr<CCorvaneDoc> m_doc;
    std::unique_ptr<CMainFrame> m_frame;
    std::thread m_associate;
    std::atomic<bool> m_associateDone{false};
};

CCorvaneApp* WY_App();
