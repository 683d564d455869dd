// The host's on/off state service: the state (1 on, 0 off) and the
// listeners that hear each change, called on the thread that publishes it.
#pragma once

#include "base/components/IQHostContext.h"
#include "host/HostListenerRegistry.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class HostStateService final : public OrnRefCounted<IQHostStateService> {
public:
    explicit HostStateService(std::uint32_t initialState);

    [[nodiscard]] OrnCode RegisterListener(IQHostStateListener* listener,
                                           IOrnRefCounted** registration) override;
    [[nodiscard]] OrnCode GetState(std::uint32_t* state) override;

    // Takes a new state (any value other than 0 counts as on); when it
    // differs from the current one every listener hears it, on this thread.
    void Publish(std::uint32_t state);

    std::size_t ListenerCountForTesting() const { return m_listeners.CountForTesting(); }

private:
    ~HostStateService() override = default;

    std::atomic<std::uint32_t> m_state;
    std::mutex m_publishLock; // keeps changes and their calls in one order
    HostListenerRegistry<IQHostStateListener> m_listeners;
};
