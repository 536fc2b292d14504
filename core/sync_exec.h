// Running outside programs: always with an argument vector through
// posix_spawnp (never a shell, never one command line split on blanks).
//
// Children get /dev/null as standard input, so that a program that prompts
// can never wait for an answer nobody gives, and inherit no descriptor
// beyond the standard three.
#pragma once
#include <string>
#include <vector>

#include "core/path.h"

// Runs `program` (searched on PATH when it has no '/') with `arguments` in
// `workFolder` (empty: the current folder) and waits for it to end.  With
// `show` 0 its standard output and error go to /dev/null, otherwise they
// are the caller's.  Returns 1 when the program ran (whatever its exit
// status, which goes to *exitCode when given: the exit status, or 128 plus
// the signal that ended it), 0 when it could not be started.
int WY_SyncExec(const CWYPath& program, const std::vector<std::string>& arguments, int show,
                const CWYPath& workFolder, int* exitCode = nullptr);

// As WY_SyncExec, with standard output and standard error captured
// together into `output` (its last `maxOutput` bytes) and the exit status
// (or 128 plus the signal) in `exitCode`.  Returns 0 when the program could
// not be started.
int WY_SyncExecOutput(const CWYPath& program, const std::vector<std::string>& arguments,
                      const CWYPath& workFolder, std::string& output, int& exitCode,
                      std::size_t maxOutput = 4 << 20);

// Runs argv (argv[0] searched on PATH) with standard output captured into
// `out` (at most `maxOutput` bytes kept) and standard error discarded.  The
// child runs in its own process group; when it has not ended after
// `timeoutMs` milliseconds the whole group is killed.  Returns the exit
// status, or -1 when the program could not be started, was killed by a
// signal or timed out.
int WY_ExecCapture(const std::vector<std::string>& argv, std::string& out, int timeoutMs,
                   std::size_t maxOutput = 1 << 20);

// Starts argv without waiting for it (a browser, a mail program); the child
// is reaped in the background.  True when it started.
bool WY_StartDetached(const std::vector<std::string>& argv);
