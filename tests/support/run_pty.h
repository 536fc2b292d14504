// Running a program as a user would: under a new pseudo-terminal (keys typed
// once the screen shows a text, the screen read back) or with no terminal at
// all.  Used for the self-extractors, which behave differently in each.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace testsupport {

// The current environment with `overrides` ("NAME=value") replacing or
// adding variables.
inline std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool replaced = false;
        for (const std::string& o : overrides)
            if (kv.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

// With no terminal: standard input /dev/null, output captured, 60 s at most
// (generous: a busy machine may run a sanitized self-extractor slowly).
inline RunResult RunQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& cwd) {
    std::vector<std::string> full{"timeout", "-s", "KILL", "60", "env"};
    full.insert(full.end(), env.begin(), env.end());
    full.insert(full.end(), argv.begin(), argv.end());
    return testsupport::Run(full, cwd);
}

struct Step {
    std::string expect;  // wait until the screen shows this (after the last match)
    std::string keys;    // then type these
};

struct PtyResult {
    int exitCode = -1;
    int signal = 0;
    bool timedOut = false;
    std::string screen;  // everything written to the terminal
    termios after{};     // the terminal's modes once the program has ended
};

// Runs argv under a new pseudo-terminal, typing each step's keys once its
// text has appeared; `onStep` may act on the child after a step (signals).
inline PtyResult RunPty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& cwd, const std::vector<Step>& steps, int afterStepSignal = 0) {
    PtyResult res;
    int master = -1;
    struct winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 100;
    std::vector<std::string> fullEnv = Environment(env);
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return res;
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> a, e;
        for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        for (const std::string& s : fullEnv) e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        ::execve(a[0], a.data(), e.data());
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t step = 0, from = 0;
    bool signalled = false;
    for (;;) {
        if (step < steps.size()) {
            std::size_t at = res.screen.find(steps[step].expect, from);
            if (at != std::string::npos) {
                from = at + steps[step].expect.size();
                const std::string& k = steps[step].keys;
                if (!k.empty() && ::write(master, k.data(), k.size()) < 0) break;
                ++step;
                continue;
            }
        } else if (afterStepSignal && !signalled) {
            ::kill(pid, afterStepSignal);
            signalled = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            res.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        struct pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[4096];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                res.screen.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO: the program has closed the terminal
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Gone: take what is left and stop.
            char buf[4096];
            ssize_t n;
            while (::poll(&p, 1, 0) > 0 && (n = ::read(master, buf, sizeof buf)) > 0)
                res.screen.append(buf, static_cast<std::size_t>(n));
            ::tcgetattr(master, &res.after);
            ::close(master);
            if (WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
            return res;
        }
    }
    ::tcgetattr(master, &res.after);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    if (WIFEXITED(status)) res.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) res.signal = WTERMSIG(status);
    return res;
}

inline bool Cooked(const termios& t) { return (t.c_lflag & ECHO) && (t.c_lflag & ICANON); }

}  // namespace testsupport
