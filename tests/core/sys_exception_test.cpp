// Fault translation: names, memory descriptions, and a real fault caught as
// an exception (in a child process, and not under AddressSanitizer, whose
// own fault handler must keep the signals).
#include "core/sys_exception.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "core/archive.h"
#include "core/startup.h"

namespace {

TEST(SysException, SignalsMapToTheClassicNames) {
    struct Case { int sig; int code; const char* name; };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, "EXCEPTION_ACCESS_VIOLATION"},
        {SIGSEGV, SEGV_ACCERR, "EXCEPTION_ACCESS_VIOLATION"},
        {SIGBUS, BUS_ADRALN, "EXCEPTION_DATATYPE_MISALIGNMENT"},
        {SIGBUS, BUS_ADRERR, "EXCEPTION_ACCESS_VIOLATION"},
        {SIGTRAP, TRAP_BRKPT, "EXCEPTION_BREAKPOINT"},
        {SIGTRAP, TRAP_TRACE, "EXCEPTION_SINGLE_STEP"},
        {SIGFPE, FPE_INTDIV, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_INTOVF, "EXCEPTION_INT_OVERFLOW"},
        {SIGFPE, FPE_FLTDIV, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_FLTOVF, "EXCEPTION_FLT_OVERFLOW"},
        {SIGFPE, FPE_FLTUND, "EXCEPTION_FLT_UNDERFLOW"},
        {SIGFPE, FPE_FLTRES, "EXCEPTION_FLT_INEXACT_RESULT"},
        {SIGFPE, FPE_FLTINV, "EXCEPTION_FLT_INVALID_OPERATION"},
        {SIGFPE, FPE_FLTSUB, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
        {SIGILL, ILL_PRVOPC, "EXCEPTION_PRIV_INSTRUCTION"},
        {SIGILL, ILL_ILLOPC, "Unknown Exception"},
        {SIGABRT, 0, "Unknown Exception"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(VO_SysExcName(VO_SysExcCode(c.sig, c.code)), c.name) << c.sig << "/" << c.code;
}

const char* kMaps =
    "00400000-00452000 r-xp 00000000 08:02 173521      /usr/bin/prog\n"
    "00651000-00652000 rw-p 00051000 08:02 173521      /usr/bin/prog\n"
    "01a00000-01a21000 rw-p 00000000 00:00 0           [heap]\n"
    "7f0000000000-7f0000001000 r--s 00000000 08:02 99  /var/data/cache.db\n"
    "7f0000002000-7f0000003000 ---p 00000000 00:00 0 \n"
    "7f0000004000-7f0000005000 -w-p 00000000 00:00 0 \n"
    "7f0000006000-7f0000007000 rwxp 00000000 00:00 0 \n"
    "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0   [stack]\n";

TEST(SysException, MemoryDescriptions) {
    struct Case { std::uintptr_t address; const char* text; };
    const Case cases[] = {
        {0, "0x00000000 (, PAGE_NOACCESS, MEM_FREE)"},
        {0x400123, "0x00400123 (MEM_IMAGE [/usr/bin/prog], PAGE_EXECUTE_READ, MEM_COMMIT)"},
        {0x651010, "0x00651010 (MEM_IMAGE [/usr/bin/prog], PAGE_READWRITE, MEM_COMMIT)"},
        {0x1a00010, "0x01A00010 (MEM_PRIVATE, PAGE_READWRITE, MEM_COMMIT)"},
        {0x7f0000000010, "0x7F0000000010 (MEM_MAPPED, PAGE_READONLY, MEM_COMMIT)"},
        {0x7f0000002000, "0x7F0000002000 (MEM_PRIVATE, PAGE_NOACCESS, MEM_RESERVE)"},
        {0x7f0000004000, "0x7F0000004000 (MEM_PRIVATE, , MEM_COMMIT)"},
        {0x7f0000006fff, "0x7F0000006FFF (MEM_PRIVATE, PAGE_EXECUTE_READWRITE, MEM_COMMIT)"},
        {0x7ffd00000100, "0x7FFD00000100 (MEM_PRIVATE, PAGE_READWRITE, MEM_COMMIT)"},
        {0x00452000, "0x00452000 (, PAGE_NOACCESS, MEM_FREE)"},  // end is exclusive
        {0xffffffffff600000, "0xFFFFFFFFFF600000"},               // cannot be queried
    };
    for (const Case& c : cases) EXPECT_EQ(VO_DescribeMemory(c.address, kMaps), c.text);
    EXPECT_EQ(VO_DescribeMemory(0x1234, ""), "0x00001234");  // no map to read
}

TEST(SysException, WholeText) {
    EXPECT_EQ(VO_SysExcText(VO_EXC_ACCESS_VIOLATION, VO_ACCESS_READ, 0, 0x400100, kMaps),
              "EXCEPTION_ACCESS_VIOLATION, read attempt for address 0x00000000 (, PAGE_NOACCESS, "
              "MEM_FREE), by instruction at 0x00400100 (MEM_IMAGE [/usr/bin/prog], PAGE_EXECUTE_READ, "
              "MEM_COMMIT)");
    EXPECT_EQ(VO_SysExcText(VO_EXC_ACCESS_VIOLATION, VO_ACCESS_WRITE, 0x651000, 0x400100, ""),
              "EXCEPTION_ACCESS_VIOLATION, write attempt for address 0x00651000, by instruction at 0x00400100");
    EXPECT_EQ(VO_SysExcText(VO_EXC_ACCESS_VIOLATION, VO_ACCESS_UNKNOWN, 8, 16, ""),
              "EXCEPTION_ACCESS_VIOLATION, unknown access attempt for address 0x00000008, by instruction at 0x00000010");
    EXPECT_EQ(VO_SysExcText(VO_EXC_INT_DIVIDE_BY_ZERO, VO_ACCESS_NONE, 0, 0x10, ""),
              "EXCEPTION_INT_DIVIDE_BY_ZERO by instruction at 0x00000010");
}

TEST(SysException, TranslatesSignalInformation) {
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    info.si_addr = reinterpret_cast<void*>(0x18);
    ucontext_t uc{};
#if defined(__x86_64__)
    uc.uc_mcontext.gregs[REG_RIP] = 0x1234;
    uc.uc_mcontext.gregs[REG_ERR] = 0x6;  // user-mode write
    CVOSysException e = VO_TranslateSignal(SIGSEGV, &info, &uc);
    EXPECT_EQ(e.GetCode(), VO_EXC_ACCESS_VIOLATION);
    EXPECT_EQ(e.GetAddress(), 0x1234u);
    EXPECT_EQ(std::string(e.what()).rfind("EXCEPTION_ACCESS_VIOLATION, write attempt for address 0x00000018 (", 0), 0u);
    EXPECT_NE(std::string(e.what()).find(", by instruction at 0x00001234 (, PAGE_NOACCESS, MEM_FREE)"),
              std::string::npos);
#endif
    // A signal sent by kill() carries no fault address: no access phrase.
    info.si_code = SI_USER;
    CVOSysException sent = VO_TranslateSignal(SIGSEGV, &info, nullptr);
    EXPECT_EQ(std::string(sent.what()).rfind("EXCEPTION_ACCESS_VIOLATION by instruction at ", 0), 0u);

    char buf[12];
    EXPECT_TRUE(sent.GetErrorMessage(buf, sizeof buf));
    EXPECT_STREQ(buf, "EXCEPTION_A");
    EXPECT_FALSE(sent.GetErrorMessage(nullptr, 10));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

__attribute__((noinline)) int ReadAt(std::uintptr_t address) {
    return *reinterpret_cast<volatile int*>(address);
}

// Runs `body` in a child; returns what it wrote to the pipe.
template <typename F>
std::string InChild(F body) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string text = body();
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(SysException, RealFaultBecomesAnException) {
    std::string text = InChild([] {
        VO_SetSysExcTranslator();
        std::string result;
        for (int round = 0; round < 2; ++round) {  // the second fault is caught too
            try {
                // Called through a pointer: the compiler must assume it can
                // throw, as it does for every handler operation.
                int (*volatile read)(std::uintptr_t) = &ReadAt;
                read(0x10);
                result += "no fault;";
            } catch (const CVOSysException& e) {
                result += std::string(e.what()) + ";";
            }
        }
        return result;
    });
    const std::string head =
        "EXCEPTION_ACCESS_VIOLATION, read attempt for address 0x00000010 (, PAGE_NOACCESS, MEM_FREE), "
        "by instruction at 0x";
    ASSERT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find("(MEM_IMAGE ["), std::string::npos) << text;
    EXPECT_NE(text.find(";" + head), std::string::npos) << text;
}

std::string g_workerFault;

class FaultingHandler : public CWYArchive {
protected:
    void _ListThread() override {
        int (*volatile read)(std::uintptr_t) = &ReadAt;
        read(0x20);
    }
    void _ExtThread() override {}
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override {}
    void _Init() override {}
};

TEST(SysException, FaultOnAWorkerFailsTheCommit) {
    std::string text = InChild([] {
        WY_Init();
        VO_SetSysExcTranslator();
        WY_SetWorkerFaultHook([](const char* what) { g_workerFault = what; });
        FaultingHandler archive;
        archive.Init();
        archive.ListFiles();
        archive.AsyncCommit();
        archive.Wait();
        return std::to_string(archive.IsError()) + "|" + g_workerFault;
    });
    EXPECT_EQ(text.rfind("1|EXCEPTION_ACCESS_VIOLATION, read attempt for address 0x00000020", 0), 0u) << text;
}

#endif

}  // namespace
