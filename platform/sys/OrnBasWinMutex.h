// Named mutex of the system library. A name is one lock for the whole
// machine: inside the process every object of that name shares one mutex,
// and across processes an flock on <machine root>/run/mutex/<name>.lock
// serialises the holders. Not recursive; the thread that acquired it
// releases it. Objects are used by one thread at a time each.
#pragma once

#include "platform/framework/FwCodes.h"

#include <cstdint>
#include <memory>
#include <string>

class OrnBasWinMutex {
public:
    OrnBasWinMutex() = default;
    ~OrnBasWinMutex() { Destroy(); }
    OrnBasWinMutex(const OrnBasWinMutex&) = delete;
    OrnBasWinMutex& operator=(const OrnBasWinMutex&) = delete;

    // Opens (creating when needed) the mutex of that name; the name space and
    // the security descriptor are accepted for the callers' sake. A name is
    // required (0xE0010002), at most 128 units of letters, digits, '-' and
    // '_'. initiallyOwned acquires it at once. 0xE0010071 when the lock file
    // cannot be opened.
    [[nodiscard]] FwCode Create(bool initiallyOwned, const char16_t* name, std::uint32_t nameSpace,
                                const void* securityDescriptor);
    // ms -1: no limit. 0, 0xA0010004 on time-out, 0xE0010078 before Create.
    [[nodiscard]] FwCode Acquire(std::int32_t ms);
    // 0xE0010078 when this object does not hold it.
    [[nodiscard]] FwCode Release();
    // Releases a hold and closes the lock file.
    void Destroy();
    bool IsCreated() const { return m_fd >= 0; }

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    int m_fd = -1;
    bool m_held = false;
};
