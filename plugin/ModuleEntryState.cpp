#include "plugin/ModuleEntryState.h"

#include "base/core/OrnException.h"
#include "platform/sys/OrnSysDll.h"

namespace {

// The hooks run under the module lock inside the exports and the loader
// callback: an exception that escapes one must not leave through them.
OrnCode RunHook(OrnCode (*hook)()) noexcept
{
    return OrnCallGuarded([hook] { return hook(); });
}

void RunHook(void (*hook)()) noexcept
{
    (void)OrnCallGuarded([hook] {
        hook();
        return rc::Ok;
    });
}

} // namespace

// Holds the module lock for one entry point and makes sure the system
// library's table of native functions is usable inside it.
class ModuleEntryState::Entered {
public:
    explicit Entered(OrnSpinLock& lock) noexcept : m_locker(lock, true)
    {
        if (!OrnNtdllIsTableInitialized()) {
            (void)OrnNtdllForceInitialize();
        }
    }

private:
    OrnSpinLockLocker m_locker;
};

std::int32_t ModuleEntryState::AttachCallback(void* /*module*/, std::int32_t reason, void* /*reserved*/) noexcept
{
    if (reason == kProcessAttach) {
        Entered entered(m_lock);
        if (m_descriptor.attachHook != nullptr && m_attachCount == 0) {
            RunHook(m_descriptor.attachHook);
        }
        ++m_attachCount;
    } else if (reason == kProcessDetach) {
        Entered entered(m_lock);
        if (m_attachCount == 0) {
            return 1; // unbalanced: the count stays usable
        }
        --m_attachCount;
        if (m_descriptor.detachHook != nullptr && m_attachCount == 0) {
            RunHook(m_descriptor.detachHook);
        }
    }
    return 1;
}

OrnCode ModuleEntryState::Init() noexcept
{
    Entered entered(m_lock);
    OrnCode result = rc::Ok;
    if (m_descriptor.initHook != nullptr && m_initCount == 0) {
        result = RunHook(m_descriptor.initHook);
        if (OrnFailed(result)) {
            return result;
        }
    }
    ++m_initCount;
    return result;
}

OrnCode ModuleEntryState::Finish() noexcept
{
    Entered entered(m_lock);
    if (m_initCount == 0) {
        // Unbalanced: wrapping the count would stop every later
        // initialisation from running the init hook.
        return rc::Ok;
    }
    --m_initCount;
    if (m_descriptor.finishHook != nullptr && m_initCount == 0) {
        return RunHook(m_descriptor.finishHook);
    }
    return rc::Ok;
}

std::uint64_t ModuleEntryState::AttachCountForTesting() noexcept
{
    OrnSpinLockLocker locker(m_lock, true);
    return m_attachCount;
}

std::uint64_t ModuleEntryState::InitCountForTesting() noexcept
{
    OrnSpinLockLocker locker(m_lock, true);
    return m_initCount;
}
