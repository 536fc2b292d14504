// Helpers shared by the test programs: a temporary folder that removes
// itself, file writing/reading, running real peer tools, and locating the
// shared fixtures and built programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed recursively on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // path() + "/" + rel
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

// Creates parent folders as needed.
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);

struct RunResult {
    int exitCode = -1;       // -1 when the program could not be started or was signalled
    std::string out;         // standard output
    std::string err;         // standard error
};
// Runs argv[0] (searched on PATH) with an argument vector, standard input from
// `input` (empty: /dev/null), in folder `cwd` (empty: current).  No shell.
RunResult Run(const std::vector<std::string>& argv, const std::string& cwd = std::string(),
              const std::string& input = std::string());
// Runs a shell command line (for fixture making with pipes); returns the exit code.
int Shell(const std::string& commandLine);
// True when a program is on PATH.
bool HaveTool(const std::string& name);

// Shared third-party fixtures: Fixture("zip/go/test.zip").
std::string Fixture(const std::string& rel);
// A program or file in the build's output folder (corvane, corvane.sfx, ...).
std::string BinPath(const std::string& name);

// Every regular file under root, as "rel/path" => content digest, sorted; folders
// as "rel/dir/" => "".  For comparing extracted trees.
std::vector<std::pair<std::string, std::string>> TreeDigest(const std::string& root);

// A password that every encrypted entry of `zip` rejects at its check byte,
// whichever byte a reader checks (the CRC's or the time's high byte), and
// that unzip -t rejects too (exit 82).  Traditional encryption lets a wrong
// password through that check for about one entry in 256, after which the
// entry reads as corrupt; tests of the "wrong password" path use this to
// stay deterministic.
std::string RejectedPassword(const std::string& zip, const std::string& stem = "wrong");

// Writes an executable stand-in for an outside program at `folder`/`name`.
// Each run appends to `log`: "run", "cwd=<working folder, links resolved>",
// one "arg=<argument>" per argument and, for an argument "!<file>", that
// file's content as "list=<line>" lines; then "end".  It exits with 0.
std::string WriteStandInProgram(const std::string& folder, const std::string& name,
                                const std::string& log);
// One recorded run of a stand-in program.
struct StandInRun {
    std::string cwd;
    std::vector<std::string> args;
    std::vector<std::string> list;  // lines of a "!file" argument
};
std::vector<StandInRun> ReadStandInLog(const std::string& log);

// Sets (or, with null, removes) an environment variable for the life of the
// object and restores the previous value.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name, m_saved;
    bool m_had = false;
};

// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t n, std::uint32_t seed);

}  // namespace testsupport
