// Processor and system faults as ordinary exceptions.
//
// VO_SetSysExcTranslator installs handlers for SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGTRAP that run on an alternate stack.  On a thread that has
// translation enabled (the thread that installed it, and every archive
// worker) the handler builds a CVOSysException and throws it out of the
// faulting code, so that the nearest catch (std::exception&) sees it like any
// other error.  On other threads the signal gets its default action.
//
// The text names the fault with the classic exception names, mapped from the
// signal and its si_code:
//   SIGSEGV (any code), SIGBUS BUS_ADRERR/OBJERR   => EXCEPTION_ACCESS_VIOLATION
//   SIGBUS BUS_ADRALN                               => EXCEPTION_DATATYPE_MISALIGNMENT
//   SIGTRAP TRAP_BRKPT / TRAP_TRACE                 => EXCEPTION_BREAKPOINT / _SINGLE_STEP
//   SIGFPE INTDIV, INTOVF                           => EXCEPTION_INT_DIVIDE_BY_ZERO, _INT_OVERFLOW
//   SIGFPE FLTDIV, FLTOVF, FLTUND, FLTRES, FLTINV   => EXCEPTION_FLT_DIVIDE_BY_ZERO, _OVERFLOW,
//                                                      _UNDERFLOW, _INEXACT_RESULT, _INVALID_OPERATION
//   SIGFPE FLTSUB                                   => EXCEPTION_ARRAY_BOUNDS_EXCEEDED
//   SIGILL PRVOPC, PRVREG                           => EXCEPTION_PRIV_INSTRUCTION
//   anything else                                   => Unknown Exception
// followed, for an access violation, by the read/write attempt and the
// accessed address, and always by " by instruction at " and the faulting
// instruction's address.  Each address is described from /proc/self/maps:
//   "0x00000000 (, PAGE_NOACCESS, MEM_FREE)"                       nothing mapped
//   "0x7f00c0de1234 (MEM_IMAGE [/usr/lib/libc.so.6], PAGE_EXECUTE_READ, MEM_COMMIT)"
//   "0x5555aaaa0000 (MEM_PRIVATE, PAGE_READWRITE, MEM_COMMIT)"     heap, stack, anonymous
//   "0x7f0000001000 (MEM_MAPPED, PAGE_READONLY, MEM_COMMIT)"       a mapped data file
// and stays the bare address when the map cannot be read.
//
// Throwing out of a signal handler relies on the unwind tables that GCC
// emits for every instruction on x86-64; code that must run destructors of
// the faulting frame itself needs -fnon-call-exceptions.
#pragma once
#include <signal.h>

#include <cstdint>
#include <exception>
#include <string>

// Exception codes of the names above.
enum : std::uint32_t {
    VO_EXC_DATATYPE_MISALIGNMENT = 0x80000002, VO_EXC_BREAKPOINT = 0x80000003,
    VO_EXC_SINGLE_STEP = 0x80000004, VO_EXC_ACCESS_VIOLATION = 0xC0000005,
    VO_EXC_NONCONTINUABLE = 0xC0000025, VO_EXC_ARRAY_BOUNDS_EXCEEDED = 0xC000008C,
    VO_EXC_FLT_DENORMAL_OPERAND = 0xC000008D, VO_EXC_FLT_DIVIDE_BY_ZERO = 0xC000008E,
    VO_EXC_FLT_INEXACT_RESULT = 0xC000008F, VO_EXC_FLT_INVALID_OPERATION = 0xC0000090,
    VO_EXC_FLT_OVERFLOW = 0xC0000091, VO_EXC_FLT_STACK_CHECK = 0xC0000092,
    VO_EXC_FLT_UNDERFLOW = 0xC0000093, VO_EXC_INT_DIVIDE_BY_ZERO = 0xC0000094,
    VO_EXC_INT_OVERFLOW = 0xC0000095, VO_EXC_PRIV_INSTRUCTION = 0xC0000096,
    VO_EXC_UNKNOWN = 0xE0000000,
};

// Access kinds of an access violation.
enum : int { VO_ACCESS_READ = 0, VO_ACCESS_WRITE = 1, VO_ACCESS_UNKNOWN = 2, VO_ACCESS_NONE = -1 };

class CVOSysException : public std::exception {
public:
    CVOSysException(std::uint32_t code, std::uintptr_t address, std::string text)
        : m_code(code), m_address(address), m_text(std::move(text)) {}
    const char* what() const noexcept override { return m_text.c_str(); }
    // Copies at most size-1 characters of the text and terminates them;
    // true when a buffer was given.  The help context is not written.
    bool GetErrorMessage(char* buffer, unsigned size, unsigned* helpContext = nullptr) const;
    std::uint32_t GetCode() const { return m_code; }
    std::uintptr_t GetAddress() const { return m_address; }

private:
    std::uint32_t m_code;
    std::uintptr_t m_address;
    std::string m_text;
};

// Installs the process's fault handlers (once) and enables translation on
// the calling thread.
void VO_SetSysExcTranslator();
// Enables translation on the calling thread (gives it an alternate signal
// stack when it has none); archive workers call it as they start.
void VO_EnableThreadSysExcTranslation();

// The pieces of the translation, usable outside a signal handler.
// The exception code for a signal and its si_code.
std::uint32_t VO_SysExcCode(int signal, int siCode);
// The name of an exception code ("Unknown Exception" for others).
const char* VO_SysExcName(std::uint32_t code);
// "0x%.8lX" of the address followed by its description from the maps text
// (the content of /proc/self/maps); a null `maps` reads the process's own.
std::string VO_DescribeMemory(std::uintptr_t address, const char* maps = nullptr);
// The whole text: name, for access violations (access != VO_ACCESS_NONE) the
// attempt and accessed address with a closing ",", then the instruction.
std::string VO_SysExcText(std::uint32_t code, int access, std::uintptr_t accessed,
                          std::uintptr_t instruction, const char* maps = nullptr);
// The exception a fault would throw, from its signal information.
CVOSysException VO_TranslateSignal(int signal, const siginfo_t* info, const void* ucontext);
