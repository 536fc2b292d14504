// Fault translation: POSIX signals => CVOSysException with the classic text.
#include "core/sys_exception.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace {

// Whether faults on this thread become exceptions.  Initial-exec TLS: the
// signal handler must not go through the lazy TLS allocator.
__attribute__((tls_model("initial-exec"))) thread_local bool t_translate = false;

// This thread's alternate signal stack, when we gave it one.
struct AltStack {
    void* memory = nullptr;
    std::size_t size = 0;
    ~AltStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, size);
    }
};
thread_local AltStack t_altStack;

std::string Hex(std::uintptr_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%.8lX", static_cast<unsigned long>(v));
    return buf;
}

std::string ReadOwnMaps() {
    std::string text;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// One line of the maps text: "start-end perms offset dev inode   path".
struct MapLine {
    std::uintptr_t start = 0, end = 0;
    std::string_view perms, path;
    unsigned long long inode = 0;
};

bool ParseMapLine(std::string_view line, MapLine& m) {
    auto field = [&line]() {
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        std::size_t sp = line.find(' ');
        std::string_view f = line.substr(0, sp);
        line.remove_prefix(sp == std::string_view::npos ? line.size() : sp);
        return f;
    };
    std::string_view range = field();
    std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return false;
    std::string r(range);
    char* endp = nullptr;
    m.start = static_cast<std::uintptr_t>(std::strtoull(r.c_str(), &endp, 16));
    if (*endp != '-') return false;
    m.end = static_cast<std::uintptr_t>(std::strtoull(endp + 1, nullptr, 16));
    m.perms = field();
    if (m.perms.size() < 3) return false;
    field();  // offset
    field();  // device
    std::string inode(field());
    m.inode = std::strtoull(inode.c_str(), nullptr, 10);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    m.path = line;
    return true;
}

template <typename F>
void ForEachMapLine(std::string_view maps, F&& f) {
    while (!maps.empty()) {
        std::size_t nl = maps.find('\n');
        std::string_view line = maps.substr(0, nl);
        maps.remove_prefix(nl == std::string_view::npos ? maps.size() : nl + 1);
        MapLine m;
        if (ParseMapLine(line, m) && f(m)) return;
    }
}

const char* ProtectionName(std::string_view perms) {
    const bool r = perms[0] == 'r', w = perms[1] == 'w', x = perms[2] == 'x';
    if (!r && !w && !x) return "PAGE_NOACCESS";
    if (r && !w && !x) return "PAGE_READONLY";
    if (r && w && !x) return "PAGE_READWRITE";
    if (!r && !w && x) return "PAGE_EXECUTE";
    if (r && !w && x) return "PAGE_EXECUTE_READ";
    if (r && w && x) return "PAGE_EXECUTE_READWRITE";
    return "";  // a combination without a name of its own
}

// Addresses above this are outside what a process can map (x86-64 and
// aarch64 with 48-bit user space); they cannot be described.
constexpr std::uintptr_t kUserSpaceEnd = std::uintptr_t{1} << 47;

#if defined(__x86_64__)
constexpr unsigned long kPageFaultWriteBit = 0x2;
#endif

void FaultHandler(int sig, siginfo_t* info, void* ucontext) {
    if (!t_translate) {
        // Not ours to translate: the default action, as if we were not here.
        struct sigaction dfl{};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        if (info->si_code <= 0) ::raise(sig);  // sent, not a fault: send again
        return;                                 // a fault repeats itself
    }
    // We leave the handler by throwing, not by returning: unblock the signal
    // ourselves so that the next fault is caught too.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    throw VO_TranslateSignal(sig, info, ucontext);
}

}  // namespace

bool CVOSysException::GetErrorMessage(char* buffer, unsigned size, unsigned*) const {
    if (!buffer || size == 0) return false;
    std::size_t n = std::min<std::size_t>(m_text.size(), size - 1);
    std::memcpy(buffer, m_text.data(), n);
    buffer[n] = '\0';
    return true;
}

std::uint32_t VO_SysExcCode(int signal, int siCode) {
    switch (signal) {
    case SIGSEGV:
        return VO_EXC_ACCESS_VIOLATION;
    case SIGBUS:
        return siCode == BUS_ADRALN ? VO_EXC_DATATYPE_MISALIGNMENT : VO_EXC_ACCESS_VIOLATION;
    case SIGTRAP:
        if (siCode == TRAP_BRKPT) return VO_EXC_BREAKPOINT;
        if (siCode == TRAP_TRACE) return VO_EXC_SINGLE_STEP;
        return VO_EXC_BREAKPOINT;
    case SIGFPE:
        switch (siCode) {
        case FPE_INTDIV: return VO_EXC_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return VO_EXC_INT_OVERFLOW;
        case FPE_FLTDIV: return VO_EXC_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return VO_EXC_FLT_OVERFLOW;
        case FPE_FLTUND: return VO_EXC_FLT_UNDERFLOW;
        case FPE_FLTRES: return VO_EXC_FLT_INEXACT_RESULT;
        case FPE_FLTINV: return VO_EXC_FLT_INVALID_OPERATION;
        case FPE_FLTSUB: return VO_EXC_ARRAY_BOUNDS_EXCEEDED;
        default: return VO_EXC_UNKNOWN;
        }
    case SIGILL:
        return (siCode == ILL_PRVOPC || siCode == ILL_PRVREG) ? VO_EXC_PRIV_INSTRUCTION : VO_EXC_UNKNOWN;
    default:
        return VO_EXC_UNKNOWN;
    }
}

const char* VO_SysExcName(std::uint32_t code) {
    switch (code) {
    case VO_EXC_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case VO_EXC_BREAKPOINT: return "EXCEPTION_BREAKPOINT";
    case VO_EXC_SINGLE_STEP: return "EXCEPTION_SINGLE_STEP";
    case VO_EXC_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case VO_EXC_NONCONTINUABLE: return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case VO_EXC_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case VO_EXC_FLT_DENORMAL_OPERAND: return "EXCEPTION_FLT_DENORMAL_OPERAND";
    case VO_EXC_FLT_DIVIDE_BY_ZERO: return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
    case VO_EXC_FLT_INEXACT_RESULT: return "EXCEPTION_FLT_INEXACT_RESULT";
    case VO_EXC_FLT_INVALID_OPERATION: return "EXCEPTION_FLT_INVALID_OPERATION";
    case VO_EXC_FLT_OVERFLOW: return "EXCEPTION_FLT_OVERFLOW";
    case VO_EXC_FLT_STACK_CHECK: return "EXCEPTION_FLT_STACK_CHECK";
    case VO_EXC_FLT_UNDERFLOW: return "EXCEPTION_FLT_UNDERFLOW";
    case VO_EXC_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case VO_EXC_INT_OVERFLOW: return "EXCEPTION_INT_OVERFLOW";
    case VO_EXC_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    default: return "Unknown Exception";
    }
}

std::string VO_DescribeMemory(std::uintptr_t address, const char* maps) {
    std::string text = Hex(address);
    std::string own;
    if (!maps) {
        own = ReadOwnMaps();
        maps = own.c_str();
    }
    std::string_view all(maps);
    if (all.empty() || address >= kUserSpaceEnd) return text;  // the query failed

    MapLine hit;
    bool found = false;
    ForEachMapLine(all, [&](const MapLine& m) {
        if (address >= m.start && address < m.end) {
            hit = m;
            found = true;
            return true;
        }
        return false;
    });
    if (!found) return text + " (, PAGE_NOACCESS, MEM_FREE)";

    std::string type;
    if (!hit.path.empty() && hit.path.front() == '/' && hit.inode != 0) {
        // A file: part of a loaded program or library when some mapping of
        // the same file is executable, otherwise a mapped data file.
        bool image = false;
        ForEachMapLine(all, [&](const MapLine& m) {
            image = m.path == hit.path && m.perms[2] == 'x';
            return image;
        });
        type = image ? "MEM_IMAGE [" + std::string(hit.path.substr(0, 1000)) + "]" : "MEM_MAPPED";
    } else if (hit.path == "[vdso]" || hit.path == "[vsyscall]") {
        type = "MEM_IMAGE [" + std::string(hit.path) + "]";
    } else if (hit.perms.size() > 3 && hit.perms[3] == 's') {
        type = "MEM_MAPPED";
    } else {
        type = "MEM_PRIVATE";
    }
    const bool reserved = hit.perms.substr(0, 3) == "---";
    text += " (" + type + ", " + ProtectionName(hit.perms) + ", " +
            (reserved ? "MEM_RESERVE" : "MEM_COMMIT") + ")";
    return text;
}

std::string VO_SysExcText(std::uint32_t code, int access, std::uintptr_t accessed,
                          std::uintptr_t instruction, const char* maps) {
    std::string own;
    if (!maps) {
        own = ReadOwnMaps();
        maps = own.c_str();
    }
    std::string text = VO_SysExcName(code);
    if (code == VO_EXC_ACCESS_VIOLATION && access != VO_ACCESS_NONE) {
        text += access == VO_ACCESS_READ    ? ", read attempt for address "
                : access == VO_ACCESS_WRITE ? ", write attempt for address "
                                            : ", unknown access attempt for address ";
        text += VO_DescribeMemory(accessed, maps);
        text += ",";
    }
    text += " by instruction at ";
    text += VO_DescribeMemory(instruction, maps);
    return text;
}

CVOSysException VO_TranslateSignal(int signal, const siginfo_t* info, const void* ucontext) {
    const int siCode = info ? info->si_code : 0;
    const std::uint32_t code = VO_SysExcCode(signal, siCode);
    std::uintptr_t instruction = 0;
    int access = VO_ACCESS_NONE;
    const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
    if (uc) instruction = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (uc) instruction = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
    if (!instruction && info && signal != SIGSEGV && signal != SIGBUS)
        instruction = reinterpret_cast<std::uintptr_t>(info->si_addr);

    std::uintptr_t accessed = 0;
    if (code == VO_EXC_ACCESS_VIOLATION && info && siCode > 0) {
        // A real fault carries the accessed address; the page-fault error
        // code tells a write from a read where the processor reports it.
        accessed = reinterpret_cast<std::uintptr_t>(info->si_addr);
        access = VO_ACCESS_UNKNOWN;
#if defined(__x86_64__)
        if (uc && signal == SIGSEGV)
            access = (static_cast<unsigned long>(uc->uc_mcontext.gregs[REG_ERR]) & kPageFaultWriteBit)
                         ? VO_ACCESS_WRITE
                         : VO_ACCESS_READ;
#endif
    }
    return CVOSysException(code, instruction, VO_SysExcText(code, access, accessed, instruction));
}

void VO_EnableThreadSysExcTranslation() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) && !t_altStack.memory) {
        std::size_t size = 64 * 1024;
        long min = ::sysconf(_SC_SIGSTKSZ);
        if (min > 0 && static_cast<std::size_t>(min) * 4 > size) size = static_cast<std::size_t>(min) * 4;
        void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem != MAP_FAILED) {
            stack_t st{};
            st.ss_sp = mem;
            st.ss_size = size;
            if (::sigaltstack(&st, nullptr) == 0) {
                t_altStack.memory = mem;
                t_altStack.size = size;
            } else {
                ::munmap(mem, size);
            }
        }
    }
    t_translate = true;
}

void VO_SetSysExcTranslator() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa{};
        sa.sa_sigaction = &FaultHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP}) ::sigaction(sig, &sa, nullptr);
    });
    VO_EnableThreadSysExcTranslation();
}
