// An archive object that does nothing on its worker thread: enough for logic
// that only looks at an archive's name, capabilities, variables or items.
// Derive to give one step something to do.
#pragma once
#include <cstdint>
#include <string>

#include "core/archive.h"

class CIdleArchive : public CWYArchive {
public:
    // Opened on `name`, claiming the capabilities `caps`.
    explicit CIdleArchive(const std::string& name = std::string(), std::uint32_t caps = 0) {
        Init();
        Open(name);
        capabilities = caps;
    }

protected:
    void _ListThread() override {}
    void _ExtThread() override {}
    void _AddThread() override {}
    void _DelThread() override {}
    void _TestThread() override {}
    void _Init() override {}
};
