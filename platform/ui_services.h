// UI services: everything the Qt-free core shows to a person.
//
// The core never draws a window.  Message boxes and the standard feedback
// dialogs go through the current CWYUIServices object: the console one below
// by default (batch commands, tests), the Qt one once the GUI library has
// installed itself.  Style values and answers keep their classic numbers
// (OK 1, Cancel 2, Abort 3, Retry 4, Ignore 5, Yes 6, No 7).
#pragma once
#include <cstdint>
#include <string>

// Message-box style: buttons in the low nibble, icon in the next one.
enum : unsigned {
    WY_MB_OK = 0x00, WY_MB_OKCANCEL = 0x01, WY_MB_ABORTRETRYIGNORE = 0x02,
    WY_MB_YESNOCANCEL = 0x03, WY_MB_YESNO = 0x04, WY_MB_RETRYCANCEL = 0x05,
    WY_MB_ICONSTOP = 0x10, WY_MB_ICONQUESTION = 0x20, WY_MB_ICONEXCLAMATION = 0x30,
    WY_MB_ICONINFORMATION = 0x40,
    WY_MB_DEFBUTTON2 = 0x100, WY_MB_DEFBUTTON3 = 0x200,
    WY_MB_TYPEMASK = 0x0F, WY_MB_ICONMASK = 0xF0,
};
// Answers.
enum : int { WY_IDOK = 1, WY_IDCANCEL = 2, WY_IDABORT = 3, WY_IDRETRY = 4, WY_IDIGNORE = 5,
             WY_IDYES = 6, WY_IDNO = 7 };
// Overwrite dialog results.
enum : int { WY_OVR_YES = 0, WY_OVR_NO = 1, WY_OVR_YESALL = 2, WY_OVR_NOALL = 3, WY_OVR_CANCEL = 4 };

// Opaque owner window (a QWidget* in the GUI, null in batch use).
using WYWindow = void*;

class CWYUIServices {
public:
    virtual ~CWYUIServices() = default;
    // Returns one of WY_ID*.  caption is "Corvane" unless a caller says otherwise.
    virtual int MessageBox(WYWindow owner, const std::string& text, const std::string& caption,
                           unsigned style) = 0;
    // The overwrite dialog; returns WY_OVR_*.
    virtual int OverwriteDialog(WYWindow owner, const std::string& existing,
                                const std::string& incoming, const std::string& existingDate,
                                const std::string& incomingDate, std::uint64_t existingSize,
                                std::uint64_t incomingSize) = 0;
    // The password dialog for `item`; true with `password` filled on OK.
    virtual bool PasswordDialog(WYWindow owner, const std::string& item, std::string& password) = 0;
    // The disk-change dialog for writing disk `disk`; WY_IDOK or WY_IDCANCEL, `wipe` the
    // state of its wipe option.
    virtual int DiskChangeDialog(WYWindow owner, unsigned disk, bool& wipe) = 0;
};

// The current services (never null; the console services until replaced).
CWYUIServices& WY_UI();
// Installs `ui` (not owned; null restores the console services).
void WY_SetUI(CWYUIServices* ui);

// Console services: questions go to stderr and answers are read from the
// controlling terminal when standard input is one; otherwise every question
// gets its safe answer without blocking (Cancel, No, keep the existing file,
// no password, no disk).
class CWYConsoleUI : public CWYUIServices {
public:
    // interactive: -1 decide from isatty(0), 0 never ask, 1 always ask on stdin.
    explicit CWYConsoleUI(int interactive = -1);
    int MessageBox(WYWindow owner, const std::string& text, const std::string& caption,
                   unsigned style) override;
    int OverwriteDialog(WYWindow owner, const std::string& existing, const std::string& incoming,
                        const std::string& existingDate, const std::string& incomingDate,
                        std::uint64_t existingSize, std::uint64_t incomingSize) override;
    bool PasswordDialog(WYWindow owner, const std::string& item, std::string& password) override;
    int DiskChangeDialog(WYWindow owner, unsigned disk, bool& wipe) override;
    // The safe answer for a message-box style (Cancel, No, OK for OK-only, Abort
    // for abort/retry/ignore).
    static int SafeAnswer(unsigned style);

private:
    bool Interactive() const;
    int m_interactive;
};
