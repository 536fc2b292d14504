// Default behaviour of the feedback chain: forward to `next`, or at the end
// of the chain answer through the UI services (message boxes and the
// standard dialogs).  Questions never forward.
#include <cstdio>
#include <cstdlib>

#include "core/archive.h"
#include "platform/strings.h"
#include "platform/ui_services.h"

#define WY_FORWARD(call) \
    do {                 \
        if (next) next->call; \
    } while (0)

void CWYCompFeedback::OnList_Begin() { WY_FORWARD(OnList_Begin()); }
void CWYCompFeedback::OnList_File(CWYItem* item) { WY_FORWARD(OnList_File(item)); }
void CWYCompFeedback::OnList_Comment(std::string comment) { WY_FORWARD(OnList_Comment(comment)); }
void CWYCompFeedback::OnList_End() { WY_FORWARD(OnList_End()); }
void CWYCompFeedback::OnCopying() { WY_FORWARD(OnCopying()); }
void CWYCompFeedback::OnCopied() { WY_FORWARD(OnCopied()); }
void CWYCompFeedback::OnWipe_End() { WY_FORWARD(OnWipe_End()); }
void CWYCompFeedback::OnWipe_Begin() { WY_FORWARD(OnWipe_Begin()); }
void CWYCompFeedback::OnSearch_File(CWYPath path) { WY_FORWARD(OnSearch_File(path)); }
void CWYCompFeedback::OnTest_Begin() { WY_FORWARD(OnTest_Begin()); }
void CWYCompFeedback::OnTest_Error(CWYPath item, unsigned code) { WY_FORWARD(OnTest_Error(item, code)); }
void CWYCompFeedback::OnTest_End() { WY_FORWARD(OnTest_End()); }
void CWYCompFeedback::Progress(float fraction, CWYPath current) { WY_FORWARD(Progress(fraction, current)); }
void CWYCompFeedback::OnAbort() { WY_FORWARD(OnAbort()); }
int CWYCompFeedback::OnEntryFailed(CWYPath item, unsigned code) {
    return next ? next->OnEntryFailed(item, code) : -1;
}

void CWYCompFeedback::OnExt_End() {
    yesToAll = 0;
    noToAll = 0;
    WY_FORWARD(OnExt_End());
}

void CWYCompFeedback::OnAdd_End() {
    yesToAll = 0;
    noToAll = 0;
    WY_FORWARD(OnAdd_End());
}

int CWYCompFeedback::DiskPrompt(unsigned disk, int writing, int nextPart) {
    if (writing) {
        bool wipe = false;
        if (WY_UI().DiskChangeDialog(ownerWindow, disk, wipe) != WY_IDOK) return 0;
        if (wipe && archive && !archive->WipeDisk()) return 0;
        return 1;
    }
    std::string diskName = disk == 0 ? WY_LoadString(1516) : WY_FormatString(1517, {disk});
    unsigned id = nextPart ? 1515 : 1520;
    unsigned icon = nextPart ? WY_MB_ICONINFORMATION : WY_MB_ICONEXCLAMATION;
    int answer = WY_UI().MessageBox(ownerWindow, WY_FormatString(id, {diskName}), "Corvane",
                                    WY_MB_OKCANCEL | icon);
    return answer == WY_IDOK ? 1 : 0;
}

int CWYCompFeedback::OnOverWrite(CWYPath existing, CWYPath incoming, std::string existingDate,
                                 std::string incomingDate, std::uint64_t existingSize,
                                 std::uint64_t incomingSize) {
    if (yesToAll) return 1;
    if (noToAll) return 0;
    int r = WY_UI().OverwriteDialog(ownerWindow, existing, incoming, existingDate, incomingDate,
                                    existingSize, incomingSize);
    switch (r) {
    case WY_OVR_YES: return 1;
    case WY_OVR_NO: return 0;
    case WY_OVR_YESALL: yesToAll = 1; return 1;
    case WY_OVR_NOALL: noToAll = 1; return 0;
    default: return 0;
    }
}

int CWYCompFeedback::OnPassword(CWYPath item, std::string& password) {
    std::string typed;
    if (!WY_UI().PasswordDialog(ownerWindow, item, typed)) return 0;
    password = typed;
    return 1;
}

void CWYCompFeedback::OnError(std::string message, int fatal, unsigned code) {
    if (next) {
        next->OnError(message, fatal, code);
        return;
    }
    WY_UI().MessageBox(ownerWindow, message, "Corvane",
                       WY_MB_OK | (fatal ? WY_MB_ICONEXCLAMATION : WY_MB_ICONSTOP));
    // A fatal error that nobody handled ends the process.  It ends with a
    // failure status: a fatal error must never look like success to a caller.
    if (fatal) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

unsigned CWYCompFeedback::OnQuestion(std::string message, unsigned style, unsigned /*helpId*/) {
    return static_cast<unsigned>(WY_UI().MessageBox(ownerWindow, message, "Corvane", style));
}
