// Shared by the batch-command tests: a private settings folder and UTC times
// for every child, running the built corvane program, and what an
// extraction wrote.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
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

// The files `--extract ARCHIVE --to DEST OPTIONS...` writes into `dest`
// (folders only when named in `keptFolders`: others are made on the way to
// files); a run that does not end with 0 is a failure.
inline std::set<std::string> ExtractedWith(const std::string& archive, const std::string& dest,
                                           const std::vector<std::string>& options,
                                           const std::set<std::string>& keptFolders = {}) {
    std::vector<std::string> args{"--extract", archive, "--to", dest};
    args.insert(args.end(), options.begin(), options.end());
    testsupport::RunResult r = Corvane(args);
    std::string said;
    for (const std::string& o : options) said += o + " ";
    EXPECT_EQ(r.exitCode, 0) << said << r.err;
    std::set<std::string> files;
    for (const auto& [path, digest] : testsupport::TreeDigest(dest))
        if (path.back() != '/' || keptFolders.count(path)) files.insert(path);
    return files;
}

// Single-quoted for a shell command line.
inline std::string Q(const std::string& s) { return "'" + s + "'"; }

}  // namespace batchtest
