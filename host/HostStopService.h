// The host's stop service: the plug-in asks the host to stop it, for a
// failure it cannot mend while it runs. The first request is kept with its
// reason and text, and the host's run is woken the way a stop signal wakes
// it (the waker given at construction); later requests change nothing. Any
// thread may call it. The host asks Requested once the run has woken.
#pragma once

#include "plugin/IQServicePlugin.h"

#include <mutex>
#include <string>

class HostStopService final : public OrnRefCounted<IQHostStopService> {
public:
    using Waker = void (*)();
    explicit HostStopService(Waker wake) : m_wake(wake) {}

    // Always 0; a null text is an empty one.
    [[nodiscard]] OrnCode RequestStop(OrnCode reason, const char16_t* why) override;
    // Whether the plug-in asked to stop; then its reason and text (UTF-8).
    bool Requested(OrnCode* reason, std::string* why) const;

private:
    ~HostStopService() override = default;

    const Waker m_wake;
    mutable std::mutex m_lock;
    bool m_requested = false;
    OrnCode m_reason = rc::Ok;
    std::string m_why;
};
