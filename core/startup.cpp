// Library start-up: the per-thread fault set-up of workers and the checked
// temporary folder.
#include "core/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/archive.h"
#include "core/bug_report.h"
#include "core/path.h"
#include "core/sys_exception.h"

namespace {

void WorkerThreadSetup() { VO_EnableThreadSysExcTranslation(); }

void WorkerFault(const char* what) {
    // The library offers a report for anything that escapes a handler; the
    // worker then finishes the commit with its error flag set.
    CVOAutoBugReport report(what ? what : "");
}

}  // namespace

int WY_Init() {
    static std::once_flag once;
    std::call_once(once, [] {
        WY_SetWorkerThreadSetupHook(&WorkerThreadSetup);
        WY_SetWorkerFaultHook(&WorkerFault);
    });
    return 1;
}

bool WY_IsPrivateFolder(const std::string& dir) {
    struct stat st{};
    if (dir.empty() || ::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

std::string WY_CheckedTempDir() {
    CWYPath dir;
    dir.GetTempDir();
    if (dir.size() > 1) dir.DelEndSlash();
    return WY_IsPrivateFolder(dir) ? std::string(dir) : std::string();
}

// The library's load routine.
__attribute__((constructor)) static void WyUtilLoad() { WY_Init(); }
