// Start-up of the core library.
//
// WY_Init runs once per process (later calls do nothing and return 1).  It
// is called by the library's load-time constructor, so every program that
// links the core library gets it; front ends may call it again freely.
//   - every archive worker thread gets an alternate signal stack and fault
//     translation (sys_exception.h) as it starts;
//   - an exception that escapes a handler on a worker is offered as a bug
//     report (bug_report.h) unless a front end installs its own hook.
// Nothing here touches the process's signal dispositions, locale or
// standard streams: that is the host program's business.
#pragma once
#include <string>

int WY_Init();

// The program's own temporary folder (CWYPath::GetTempDir), checked: it must
// be a real folder (not a symbolic link) owned by the current user with no
// access for others.  Returns the folder (no trailing '/') or an empty
// string when no safe folder could be had.
std::string WY_CheckedTempDir();

// True when `dir` is a folder (not a link) owned by the current user whose
// group and other permission bits are clear.
bool WY_IsPrivateFolder(const std::string& dir);
