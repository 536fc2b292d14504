// Shared by the batch-command tests: a private settings folder and UTC times
// for every child, and running the built corvane program.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace batchtest {

// Settings of the children go to a private folder; times print in UTC, so
// that DOS times and local times agree.
struct Environment {
    testsupport::TempDir home;
    Environment() {
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        ::setenv("PYTHONIOENCODING", "utf-8", 1);
    }
};
inline const Environment& Env() {
    static Environment env;
    return env;
}

inline testsupport::RunResult Corvane(std::vector<std::string> args, const std::string& cwd = std::string()) {
    Env();
    args.insert(args.begin(), testsupport::BinPath("corvane"));
    return testsupport::Run(args, cwd);
}

// Single-quoted for a shell command line.
inline std::string Q(const std::string& s) { return "'" + s + "'"; }

}  // namespace batchtest
