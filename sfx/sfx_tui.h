// How the self-extractor talks to a person.
//
// Linux self-extractors are run from a terminal, so the dialogs of the stub
// are screens drawn in the terminal: a main screen (the folder and the two
// options, then Start or Close), a progress bar that Esc cancels, questions
// answered by key, and a masked password prompt.  Raw mode is used while a
// screen waits for keys and is restored on every way out: a normal end,
// exit(), and the signals that end or stop the program.
//
// Without a terminal (standard input not a tty) nothing waits for a person:
// the quiet interface writes messages to standard error and gives every
// question its safe answer (No, Cancel, keep the existing file, no
// password), or Yes when the user said -y.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace sfx {

// Message-box styles and answers keep the system's numbers.
enum : std::uint32_t {
    MB_OK = 0, MB_OKCANCEL = 1, MB_ABORTRETRYIGNORE = 2, MB_YESNOCANCEL = 3, MB_YESNO = 4,
    MB_RETRYCANCEL = 5,
    MB_RETRYIGNORECANCEL = 0x0F,  // the stub's own: the "cannot create" question
    MB_ICONSTOP = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

class Ui {
public:
    virtual ~Ui() = default;
    // The main screen.  Returns true for Start (with the choices filled in),
    // false for Close.
    virtual bool MainScreen(std::string& folder, bool& overwrite, bool& extractFolders,
                            bool folderFixed) = 0;
    virtual int MessageBox(const std::string& text, const std::string& caption,
                           std::uint32_t style) = 0;
    // true with `password` on OK.
    virtual bool Password(std::string& password) = 0;
    virtual void ProgressBegin() = 0;
    virtual void ProgressSet(int percent) = 0;
    virtual void ProgressEnd() = 0;
    // Looks at the waiting keys; true once the user asked to cancel.
    virtual bool PollCancel() = 0;
    // Gives the terminal back before another program runs in it.
    virtual void Release() = 0;
};

// The terminal screens; `assumeYes` answers questions without asking.
std::unique_ptr<Ui> MakeTerminalUi(bool assumeYes);
// The quiet interface for no terminal.
std::unique_ptr<Ui> MakeQuietUi(bool assumeYes);
// Standard input is a terminal and so is standard output or standard error.
bool HaveTerminal();

// Text from an archive or a settings block made safe to print: control
// characters (C0, DEL and C1) become '?', so nothing can drive the terminal.
std::string Printable(const std::string& text, bool keepNewlines);

// The answer that risks nothing for a style, and the "yes" answer for -y.
int SafeAnswer(std::uint32_t style);
int YesAnswer(std::uint32_t style);

// Installs the handlers that restore the terminal on SIGTERM, SIGHUP,
// SIGQUIT and stops, and turns SIGINT into a cancel request.
void InstallSignalHandlers();

}  // namespace sfx
