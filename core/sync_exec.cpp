// Child processes through posix_spawnp and waitpid.
#include "core/sync_exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace {

// An argument vector in the form posix_spawn wants; the strings stay owned
// by the caller's vector.
std::vector<char*> MakeArgv(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// File actions and attributes that every child gets: standard input from
// /dev/null, every descriptor above 2 closed, default signal handling.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        sigset_t all;
        sigemptyset(&all);
        sigaddset(&all, SIGINT);
        sigaddset(&all, SIGQUIT);
        sigaddset(&all, SIGPIPE);
        sigaddset(&all, SIGTERM);
        sigaddset(&all, SIGHUP);
        sigaddset(&all, SIGSEGV);
        sigaddset(&all, SIGBUS);
        sigaddset(&all, SIGFPE);
        sigaddset(&all, SIGILL);
        sigaddset(&all, SIGTRAP);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void CloseFrom(int fd) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        posix_spawn_file_actions_addclosefrom_np(&actions, fd);
#else
        (void)fd;
#endif
    }
    void Chdir(const std::string& folder) {
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    }
    void OwnGroup() {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    pid_t Spawn(const std::vector<std::string>& args) {
        posix_spawnattr_setflags(&attr, static_cast<short>(flags));
        std::vector<char*> argv = MakeArgv(args);
        pid_t pid = -1;
        if (args.empty() || args[0].empty()) return -1;
        if (posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) return -1;
        return pid;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    int flags = 0;
};

int WaitStatus(pid_t pid, int options, bool& done, bool* signaled = nullptr) {
    int status = 0;
    if (signaled) *signaled = false;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, options);
        if (r == pid) {
            done = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) {
                if (signaled) *signaled = true;
                return 128 + WTERMSIG(status);
            }
            return -1;
        }
        if (r == 0) {
            done = false;
            return -1;
        }
        if (errno == EINTR) continue;
        // ECHILD: someone else reaped it (SIGCHLD ignored); it has ended.
        done = true;
        return -1;
    }
}

}  // namespace

int WY_SyncExec(const CWYPath& program, const std::vector<std::string>& arguments, int show,
                const CWYPath& workFolder, int* exitCode) {
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());

    SpawnSetup setup;
    if (!show) {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    }
    setup.CloseFrom(3);
    CWYPath folder = workFolder;
    if (folder.size() > 1) folder.DelEndSlash();
    setup.Chdir(folder);
    pid_t pid = setup.Spawn(args);
    if (pid < 0) return 0;
    bool done = false;
    int status = WaitStatus(pid, 0, done);
    if (exitCode) *exitCode = status;
    return 1;
}

int WY_ExecCapture(const std::vector<std::string>& argv, std::string& out, int timeoutMs,
                   std::size_t maxOutput) {
    out.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    setup.CloseFrom(3);
    setup.OwnGroup();
    pid_t pid = setup.Spawn(argv);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (r == 0) continue;
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) break;  // every writer has closed the pipe
        std::size_t keep = std::min(static_cast<std::size_t>(n), maxOutput - std::min(maxOutput, out.size()));
        out.append(buf, keep);
    }
    ::close(fds[0]);

    bool done = false;
    bool signaled = false;
    int status = -1;
    while (!timedOut) {
        status = WaitStatus(pid, WNOHANG, done, &signaled);
        if (done) break;
        if (Clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        WaitStatus(pid, 0, done);
        return -1;
    }
    if (signaled) return -1;
    return status;
}

bool WY_StartDetached(const std::vector<std::string>& argv) {
    SpawnSetup setup;
    setup.CloseFrom(3);
    pid_t pid = setup.Spawn(argv);
    if (pid < 0) return false;
    std::thread([pid] {
        bool done = false;
        WaitStatus(pid, 0, done);
    }).detach();
    return true;
}

int WY_SyncExecOutput(const CWYPath& program, const std::vector<std::string>& arguments,
                      const CWYPath& workFolder, std::string& output, int& exitCode, std::size_t maxOutput) {
    output.clear();
    exitCode = -1;
    std::vector<std::string> args;
    args.reserve(arguments.size() + 1);
    args.push_back(program);
    args.insert(args.end(), arguments.begin(), arguments.end());

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    setup.CloseFrom(3);
    CWYPath folder = workFolder;
    if (folder.size() > 1) folder.DelEndSlash();
    setup.Chdir(folder);
    pid_t pid = setup.Spawn(args);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return 0;
    }
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // The end of a long output says how the run ended: keep the last part.
        output.append(buf, static_cast<std::size_t>(n));
        if (output.size() > maxOutput) output.erase(0, output.size() - maxOutput);
    }
    ::close(fds[0]);
    bool done = false;
    exitCode = WaitStatus(pid, 0, done);
    return 1;
}
