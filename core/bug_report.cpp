// The bug-report offer and its address.
#include "core/bug_report.h"

#include <sys/utsname.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/desktop.h"
#include "core/sync_exec.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

namespace {

constexpr unsigned kMsgOfferReport = 1603;
constexpr unsigned kMsgWillExit = 1604;
constexpr std::size_t kMaxErrorText = 300;

std::atomic<VOUrlOpener> g_opener{nullptr};

bool DefaultOpener(const std::string& url) {
    const char* custom = std::getenv("CORVANE_URL_OPENER");
    std::string program = custom && *custom ? custom : "xdg-open";
    return WY_StartDetached({program, url});
}

// "NAME=value" or NAME="value" from /etc/os-release.
std::string OsReleaseValue(const std::string& key) {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
        std::string v = line.substr(key.size() + 1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return std::string();
}

}  // namespace

std::string VO_UrlEncode(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

void VO_SetUrlOpener(VOUrlOpener opener) { g_opener = opener; }

bool VO_OpenUrl(const std::string& url) {
    VOUrlOpener opener = g_opener.load();
    return opener ? opener(url) : DefaultOpener(url);
}

std::string CVOAutoBugReport::BuildAddress(const std::string& errorMessage) {
    const char* page = std::getenv("CORVANE_BUG_REPORT_URL");
    std::string url = page && *page ? page : kVOBugReportPage;
    url += "?Product=Corvane";
    url += "&ProdVer=6.5";
    url += "&ProdBuild=" + VO_UrlEncode(VO_GetBuildCountString());
    url += "&ProdLang=Eng";
    if (!errorMessage.empty()) url += "&Error=" + VO_UrlEncode(errorMessage.substr(0, kMaxErrorText));
    utsname u{};
    if (::uname(&u) == 0) {
        // "6.1.0-18-amd64" => version 6.1, build 0.
        unsigned major = 0, minor = 0, patch = 0;
        std::sscanf(u.release, "%u.%u.%u", &major, &minor, &patch);
        url += "&OS=" + VO_UrlEncode(u.sysname);
        url += "&OSVer=" + std::to_string(major) + "." + std::to_string(minor);
        url += "&OSBuild=" + std::to_string(patch & 0xFFFF);
        url += "&OSSP=" + VO_UrlEncode(OsReleaseValue("PRETTY_NAME"));
    }
    return url;
}

void CVOAutoBugReport::Offer(const std::string& errorMessage) {
    int answer = WY_UI().MessageBox(nullptr, WY_LoadString(kMsgOfferReport), "Corvane",
                                    WY_MB_YESNO | WY_MB_ICONSTOP);
    if (answer == WY_IDYES) VO_OpenUrl(BuildAddress(errorMessage));
}

CVOAutoBugReport::CVOAutoBugReport(const std::exception* error) { Offer(error ? error->what() : ""); }

CVOAutoBugReport::CVOAutoBugReport(const std::string& errorMessage) { Offer(errorMessage); }

CVOAutoBugReport::~CVOAutoBugReport() {
    WY_UI().MessageBox(nullptr, WY_LoadString(kMsgWillExit), "Corvane", WY_MB_OK | WY_MB_ICONSTOP);
}
