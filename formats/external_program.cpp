// Outside programs for the arj, lzh and ha handlers.
#include "formats/external_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/item.h"
#include "core/sync_exec.h"
#include "platform/file_util.h"
#include "platform/profile.h"
#include "platform/strings.h"

const WYExternalProgram kWYArjProgram{"Arj", "arj", 444};
const WYExternalProgram kWYLhaProgram{"LHA", "lhasa", 454};
const WYExternalProgram kWYHaProgram{"Ha", "ha", 453};

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string SearchPath(const std::string& command) {
    const char* env = std::getenv("PATH");
    std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        // An empty PATH element is the current folder.
        std::string candidate = end > start ? path.substr(start, end - start) + "/" + command : "./" + command;
        if (IsExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

}  // namespace

CWYPath WY_FindExternalProgram(const WYExternalProgram& program) {
    std::string setting = WY_GetProfileString("ST", program.settingEntry);
    while (!setting.empty() && (setting.back() == ' ' || setting.back() == '\t')) setting.pop_back();
    while (!setting.empty() && (setting.front() == ' ' || setting.front() == '\t')) setting.erase(0, 1);
    if (!setting.empty()) return CWYPath(setting);
    return CWYPath(SearchPath(program.commandName));
}

bool WY_RunExternal(const CWYPath& program, const std::vector<std::string>& arguments,
                    const CWYPath& workFolder) {
    // Nobody reads what the programs print; a GUI has no console for it.
    return WY_SyncExec(program, arguments, 0, workFolder) != 0;
}

CWYListFile::~CWYListFile() {
    if (!m_path.empty()) WY_DeleteFile(m_path);
}

bool CWYListFile::Create(const std::string& content) {
    CWYPath folder;
    folder.GetTempDir();
    m_path = WY_CreateTempFile(folder, "QOP");
    if (m_path.empty()) return false;
    FILE* f = std::fopen(m_path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

bool WY_IsUnsafeStoredName(const std::string& storedName) {
    if (storedName.empty()) return false;
    if (storedName[0] == '/' || storedName[0] == '\\') return true;
    if (storedName.size() >= 2 && storedName[1] == ':') return true;
    std::size_t start = 0;
    while (start <= storedName.size()) {
        std::size_t end = storedName.find_first_of("/\\", start);
        if (end == std::string::npos) end = storedName.size();
        if (storedName.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

std::string WY_ProgramItemName(const CWYItem& item) {
    std::string name = item.FullName();
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (item.isFolder && !name.empty() && name.back() != '/') name += '/';
    return name;
}

std::string WY_UnsafeEntryMessage(const std::string& storedName) {
    return "Skipped \"" + storedName +
           "\": its name in the archive leads outside the destination folder.";
}

bool WY_FillItemName(CWYItem& item, std::string storedName, bool isFolder) {
    for (char& c : storedName)
        if (c == '\\') c = '/';
    if (!storedName.empty() && storedName.back() == '/') isFolder = true;
    CWYPath full = storedName;
    WY_NormalizePath(full);
    while (!full.empty() && (full.front() == '/' || full.front() == '\\')) full.erase(0, 1);
    while (!full.empty() && (full.back() == '/' || full.back() == '\\')) full.pop_back();
    if (full.empty()) return false;
    item.name = full;
    item.name.CutPath();
    item.path = full;
    item.path.CutFile();
    item.isFolder = isFolder ? 1 : 0;
    return true;
}

bool CWYExternalProgramArchive::BeginExtraction(const WYExternalProgram& which, CWYPath& program, CWYPath& dest) {
    program = WY_FindExternalProgram(which);
    if (program.empty()) {
        ReportError(WY_LoadString(which.missingMessage));
        return false;
    }
    dest = GetText(WYV_DESTINATION);
    if (dest.empty()) dest = ".";
    dest.MakePathAbsolute();
    dest.AppendSlash();
    if (!WY_CreateFullDir(dest)) {
        errorFlag = 1;
        return false;
    }
    return true;
}

bool CWYExternalProgramArchive::ExtractsEverything() const {
    if (extractIds.size() < items.size()) return false;
    for (const auto& it : items)
        if (it->handlerData & kWYUnsafeEntry) return false;
    return true;
}

bool CWYExternalProgramArchive::BeginChange(const WYExternalProgram& which, CWYPath& program, bool adding) {
    program = WY_FindExternalProgram(which);
    if (program.empty()) {
        ReportError(WY_LoadString(which.missingMessage));
        return false;
    }
    if (adding && !WY_FileExists(fileName)) {
        constexpr unsigned kMsgCannotCreate = 400;
        int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            ReportError(WY_LoadString(kMsgCannotCreate));
            return false;
        }
        ::close(fd);
        WY_DeleteFile(fileName);
    }
    return true;
}
