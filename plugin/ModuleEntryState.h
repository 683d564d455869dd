// The module-wide state behind the loader callback and the counted
// initialisation exports: attach and init counts and the hooks of one
// descriptor, all under one spin lock. One instance lives in the module's
// static data; it needs no constructor to run, so the loader callback may
// use it at any point of the load. An exception that escapes a hook is
// caught: an init or finish hook then answers 0xE0010001.
#pragma once

#include "platform/sys/OrnSpinLock.h"
#include "plugin/ModuleDescriptor.h"

#include <cstdint>

class ModuleEntryState {
public:
    // Loader notification reasons.
    static constexpr std::int32_t kProcessDetach = 0;
    static constexpr std::int32_t kProcessAttach = 1;

    constexpr explicit ModuleEntryState(const ModuleDescriptor& descriptor) noexcept : m_descriptor(descriptor) {}
    ModuleEntryState(const ModuleEntryState&) = delete;
    ModuleEntryState& operator=(const ModuleEntryState&) = delete;

    // Process attach and detach run the attach hook on the first attach and
    // the detach hook on the last detach; other reasons (thread attach and
    // detach) change nothing. Always 1.
    std::int32_t AttachCallback(void* module, std::int32_t reason, void* reserved) noexcept;
    // Only the first initialisation runs the init hook; a failing one leaves
    // the count at 0, so the next call tries again.
    [[nodiscard]] OrnCode Init() noexcept;
    // Only the finalisation that balances the last initialisation runs the
    // finish hook and returns its result. A finalisation without an
    // initialisation to balance changes nothing and returns 0.
    [[nodiscard]] OrnCode Finish() noexcept;

    std::uint64_t AttachCountForTesting() noexcept;
    std::uint64_t InitCountForTesting() noexcept;

private:
    class Entered;

    OrnSpinLock m_lock;
    std::uint64_t m_attachCount = 0;
    std::uint64_t m_initCount = 0;
    const ModuleDescriptor& m_descriptor;
};
