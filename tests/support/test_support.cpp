/*
 * Gives the tests a shared toolkit: self-removing temporary folders, file helpers, running
 * programs with their output captured, comparable digests of whole trees, zip password probing,
 * repeatable random bytes, a recording shell script and scoped environment variables. Run is the
 * core: it forks, joins the child to three pipes, and uses one poll loop that writes any input
 * while draining both output streams, so neither side stalls on a full pipe. RejectedPassword
 * pairs an in-process check-byte decryption with unzip's own test run. A global initialiser sets a
 * UTF-8 locale for the process and every child before main starts.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Every test program, and every peer tool it runs, works in one UTF-8
// locale, whatever the shell that started it had: under the plain C locale
// unzip spells a CJK name "#U6f22" and the comparisons with it fail.  Set
// before main, so that the toolkit's own setlocale sees it too.
const bool g_utf8Locale = [] {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // The lambda runs during static initialisation, before main; the bool exists only to give it a
    // place to run.
    return true;
}();

}  // namespace

namespace testsupport {

// TMPDIR is used when set and non-empty; mkdtemp replaces the six X's in place, which is why the
// template is copied into a writable buffer with a terminating null.
TempDir::TempDir() {
    const char* t = std::getenv("TMPDIR");
    std::string base = (t && *t) ? t : "/tmp";
    std::string templ = base + "/corvane-test-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    // Every filesystem error lands in ec instead of throwing, so the destructor never throws and a
    // half-removed folder is simply left behind.
    std::error_code ec;
    // Make everything writable first so read-only extracted files go too.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symbolic links are skipped because fs::permissions follows them, which would change the
        // mode of targets that may lie outside the folder.
        if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_path, ec);
}

void MakeDirs(const std::string& path) {
    std::error_code ec;
    // A failure is ignored here; a later write into the folder is where it shows up.
    fs::create_directories(path, ec);
}

// Creates any missing parent folders, replaces existing content, and throws if the stream failed
// at any point of opening or writing.
void WriteFile(const std::string& path, const std::string& content) {
    fs::path p(path);
    if (p.has_parent_path()) MakeDirs(p.parent_path().string());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    // A missing or unreadable file reads as an empty string, which callers cannot tell apart from
    // an empty file.
    if (!f) return std::string();
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st{};
    // lstat rather than stat, so a dangling symbolic link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

namespace {
// One read per call; a read of zero bytes or an error leaves out unchanged, and Run takes exactly
// that as the end of the stream.
void DrainInto(int fd, std::string& out) {
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
}
}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::string& cwd, const std::string& input) {
    // If a pipe or the fork fails, r is returned as default-constructed and no program runs.
    RunResult r;
    int outPipe[2], errPipe[2], inPipe[2];
    if (::pipe(outPipe) || ::pipe(errPipe) || ::pipe(inPipe)) return r;
    pid_t pid = ::fork();
    if (pid < 0) return r;
    // In the child the pipe ends become standard input, output and error, and all six original
    // descriptors are closed so each side can see end-of-file when the other closes.
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::close(inPipe[0]); ::close(inPipe[1]);
        ::close(outPipe[0]); ::close(outPipe[1]);
        ::close(errPipe[0]); ::close(errPipe[1]);
        // A bad working folder or a failed exec both exit with 127, the code a shell uses for a
        // command it cannot run.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    // Feed input without blocking the reads.
    std::size_t written = 0;
    // With no input the child's standard input reaches end-of-file at once; otherwise the write
    // end is made non-blocking so a large input goes out in pieces between reads.
    if (input.empty()) { ::close(inPipe[1]); inPipe[1] = -1; }
    else ::fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        std::vector<pollfd> fds;
        if (outOpen) fds.push_back({outPipe[0], POLLIN, 0});
        if (errOpen) fds.push_back({errPipe[0], POLLIN, 0});
        if (inPipe[1] >= 0) fds.push_back({inPipe[1], POLLOUT, 0});
        // Waits without a time limit; an interrupted wait is retried, any other error ends the
        // loop with what has been read so far.
        if (::poll(fds.data(), fds.size(), -1) < 0) { if (errno == EINTR) continue; break; }
        for (auto& p : fds) {
            if (!p.revents) continue;
            if (p.fd == inPipe[1]) {
                ssize_t n = ::write(inPipe[1], input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                // A write error, such as the child having closed its input, or the last byte
                // written closes the pipe, giving the child end-of-file.
                if (n < 0 || written == input.size()) { ::close(inPipe[1]); inPipe[1] = -1; }
                continue;
            }
            std::string& dst = p.fd == outPipe[0] ? r.out : r.err;
            std::size_t before = dst.size();
            DrainInto(p.fd, dst);
            // Readiness with no new bytes means end-of-file or an error, so that stream is dropped
            // from the poll set; the loop ends once both are dropped.
            if (dst.size() == before) {
                if (p.fd == outPipe[0]) outOpen = false; else errOpen = false;
            }
        }
    }
    if (inPipe[1] >= 0) ::close(inPipe[1]);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal reports -1 rather than a status.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

int Shell(const std::string& commandLine) {
    int status = std::system(commandLine.c_str());
    // std::system returns -1 when it could not start a shell; a shell ended by a signal also maps
    // to -1.
    if (status == -1) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name) {
    // The name is wrapped in single quotes for the shell, so it must not itself contain a single
    // quote.
    return Shell("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

// CORVANE_FIXTURES and CORVANE_BIN_DIR are preprocessor definitions that must be supplied at
// compile time.
std::string Fixture(const std::string& rel) { return std::string(CORVANE_FIXTURES) + "/" + rel; }
std::string BinPath(const std::string& name) { return std::string(CORVANE_BIN_DIR) + "/" + name; }

// Builds a sorted list of (relative path, summary) pairs: folders end in a slash with an empty
// summary, links give their target after an arrow, and files give size and CRC-32, e.g. six bytes
// become "6:" followed by the CRC; sorting makes two trees comparable whatever order the iterator
// visits them in.
std::vector<std::pair<std::string, std::string>> TreeDigest(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Lexical: a symbolic link is named where it sits, not where it leads.
        std::string rel = it->path().lexically_relative(root).generic_string();
        if (it->is_symlink(ec)) {
            out.emplace_back(rel, "-> " + fs::read_symlink(it->path(), ec).string());
        } else if (it->is_directory(ec)) {
            out.emplace_back(rel + "/", "");
        } else {
            std::string data = ReadFile(it->path().string());
            uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
            out.emplace_back(rel, std::to_string(data.size()) + ":" + std::to_string(crc));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// Reads an unsigned little-endian value of one to four bytes at offset at, combining from the
// highest byte down; e.g. bytes 34 12 give 0x1234. Callers must first ensure at + bytes lies
// inside b.
std::uint32_t Le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Whether `password` gets through the check byte of any encrypted entry of
// the zip held in `b`, under either rule readers apply (the CRC's high byte,
// or the time's high byte when the sizes follow the data).
bool PassesAnyCheckByte(const std::string& b, const std::string& password) {
    // Searches from the end for the end-of-central-directory signature; that record is at least 22
    // bytes, with the entry count at offset 10 and the central directory's start at offset 16.
    std::size_t end = b.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > b.size()) return false;
    std::size_t count = Le(b, end + 10, 2), at = Le(b, end + 16, 4);
    const z_crc_t* table = get_crc_table();
    auto crc = [table](std::uint32_t c, unsigned char x) { return table[(c ^ x) & 0xFF] ^ (c >> 8); };
    for (std::size_t n = 0; n < count && at + 46 <= b.size(); ++n) {
        std::uint32_t flags = Le(b, at + 8, 2), time = Le(b, at + 12, 2), crc32 = Le(b, at + 16, 4);
        std::size_t local = Le(b, at + 42, 4);
        // Each central entry is 46 fixed bytes followed by a name, an extra field and a comment,
        // whose lengths at offsets 28, 30 and 32 give the step to the next entry.
        at += 46 + Le(b, at + 28, 2) + Le(b, at + 30, 2) + Le(b, at + 32, 2);
        // Bit 0 of the flags marks an encrypted entry; the data start is computed from the local
        // header's own name and extra lengths because they can differ from the central ones.
        if (!(flags & 1) || local + 30 > b.size()) continue;
        std::size_t data = local + 30 + Le(b, local + 26, 2) + Le(b, local + 28, 2);
        if (data + 12 > b.size()) continue;
        // The three keys start from fixed values, take in each password byte, then decrypt the
        // 12-byte encryption header one byte at a time, feeding each plain byte back in; the last
        // plain byte is the one compared.
        std::uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
        auto update = [&](unsigned char c) {
            k0 = crc(k0, c);
            k1 = (k1 + (k0 & 0xFF)) * 134775813 + 1;
            k2 = crc(k2, static_cast<unsigned char>(k1 >> 24));
        };
        for (unsigned char c : password) update(c);
        unsigned char plain = 0;
        for (int i = 0; i < 12; ++i) {
            unsigned t = (k2 & 0xFFFF) | 2;
            plain = static_cast<unsigned char>(b[data + i]) ^ static_cast<unsigned char>((t * (t ^ 1)) >> 8);
            update(plain);
        }
        // Either rule accepting the password is enough for the candidate to count as passing.
        if (plain == (crc32 >> 24) || plain == ((time >> 8) & 0xFF)) return true;
    }
    return false;
}

}  // namespace

// Tries stem, then stem1 up to stem999; a candidate that passes any check byte is skipped without
// running unzip, and the first one for which unzip -t exits with 82 is returned. If none does,
// stem itself comes back.
std::string RejectedPassword(const std::string& zip, const std::string& stem) {
    std::string bytes = ReadFile(zip);
    for (int i = 0; i < 1000; ++i) {
        std::string candidate = i == 0 ? stem : stem + std::to_string(i);
        if (PassesAnyCheckByte(bytes, candidate)) continue;
        if (Run({"unzip", "-t", "-P", candidate, zip}).exitCode == 82) return candidate;
    }
    return stem;
}

// A xorshift generator with shifts 13, 17 and 5, taking the low byte of each state; the same seed
// always gives the same bytes, and seed 0 becomes 1 because an all-zero state would stay zero
// forever.
std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    std::uint32_t x = seed ? seed : 1;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        s[i] = static_cast<char>(x & 0xFF);
    }
    return s;
}

}  // namespace testsupport

namespace testsupport {

// Writes a script that appends one block per run to log: "run", the physical working folder, each
// argument as "arg=", and, for an argument starting with "!", each line of the file it names
// prefixed "list=" plus a blank line, then "end". The log path is single-quoted, so it must not
// contain a single quote.
std::string WriteStandInProgram(const std::string& folder, const std::string& name, const std::string& log) {
    std::string path = folder + "/" + name;
    std::string quotedLog = "'" + log + "'";
    WriteFile(path,
              "#!/bin/sh\n"
              "{\n"
              "  echo run\n"
              "  echo \"cwd=$(pwd -P)\"\n"
              "  for a in \"$@\"; do\n"
              "    printf 'arg=%s\\n' \"$a\"\n"
              "    case \"$a\" in '!'*) sed 's/^/list=/' \"${a#!}\"; echo ;; esac\n"
              "  done\n"
              "  echo end\n"
              "} >> " + quotedLog + "\n"
              "exit 0\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// A "run" line opens a new record and lines before the first one are ignored; "end" and blank
// lines fall through every branch and are not recorded. A missing log yields no runs.
std::vector<StandInRun> ReadStandInLog(const std::string& log) {
    std::vector<StandInRun> runs;
    if (!Exists(log)) return runs;
    std::string text = ReadFile(log);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "run") runs.emplace_back();
        else if (runs.empty()) continue;
        else if (line.rfind("cwd=", 0) == 0) runs.back().cwd = line.substr(4);
        else if (line.rfind("arg=", 0) == 0) runs.back().args.push_back(line.substr(4));
        else if (line.rfind("list=", 0) == 0) runs.back().list.push_back(line.substr(5));
    }
    return runs;
}

// Remembers whether the variable existed and its old value, then sets it, or removes it when value
// is null.
ScopedEnv::ScopedEnv(const std::string& name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name.c_str())) {
        m_saved = old;
        m_had = true;
    }
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
}

// Puts back the earlier state: the saved value, or the variable's absence.
ScopedEnv::~ScopedEnv() {
    if (m_had) ::setenv(m_name.c_str(), m_saved.c_str(), 1);
    else ::unsetenv(m_name.c_str());
}

}  // namespace testsupport
