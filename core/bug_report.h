// CVOAutoBugReport: the last word before the process ends on a fatal error.
//
// Construction asks whether to send a report; on Yes it opens the report
// address in the web browser:
//   <report page>?Product=Corvane&ProdVer=6.5&ProdBuild=3712&ProdLang=Eng
//       [&Error=<text>][&OS=Linux&OSVer=<major.minor>&OSBuild=<patch>&OSSP=<distribution>]
// Every value is percent-encoded (a space becomes %20), so an error text
// holding '&', '#' or '%' reaches the page whole.  Destruction tells the user
// that the program now exits; ending the process is the caller's business.
//
// The report page is kVOBugReportPage unless CORVANE_BUG_REPORT_URL names
// another.  The browser is started with `xdg-open URL`; CORVANE_URL_OPENER
// names another program to start instead (tests point it at a recorder), and
// VO_SetUrlOpener replaces the whole step.
#pragma once
#include <exception>
#include <string>

inline constexpr const char* kVOBugReportPage = "https://corvane.example.org/bugreport";

class CVOAutoBugReport {
public:
    explicit CVOAutoBugReport(const std::exception* error);
    explicit CVOAutoBugReport(const std::string& errorMessage);
    ~CVOAutoBugReport();
    CVOAutoBugReport(const CVOAutoBugReport&) = delete;
    CVOAutoBugReport& operator=(const CVOAutoBugReport&) = delete;

    // The full report address for an error text (empty: no Error key).
    static std::string BuildAddress(const std::string& errorMessage);

private:
    void Offer(const std::string& errorMessage);
};

// Replaces the opening of report addresses (null restores the default);
// returns true when the address was handed to a browser.
using VOUrlOpener = bool (*)(const std::string& url);
void VO_SetUrlOpener(VOUrlOpener opener);
// Opens an address through the current opener.
bool VO_OpenUrl(const std::string& url);
// Percent-encodes a query value (unreserved characters stay as they are).
//   "a b&c" => "a%20b%26c"
std::string VO_UrlEncode(const std::string& value);
