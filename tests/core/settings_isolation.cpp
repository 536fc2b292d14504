#include "core/settings_isolation.h"

#include <cstdlib>

#include "support/test_support.h"

namespace testsupport {
namespace {

struct Isolation {
    TempDir dir;
    Isolation() {
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        MakeDirs(dir / "config");
        MakeDirs(dir / "data");
    }
};

Isolation& Instance() {
    static Isolation iso;
    return iso;
}

// Before any test runs.
const bool g_ready = (Instance(), true);

}  // namespace

const std::string& IsolatedHome() { return Instance().dir.path(); }

}  // namespace testsupport
