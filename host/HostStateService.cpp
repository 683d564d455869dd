/*
 * Holds the on/off state in an atomic and passes each real change to the registered listeners.
 * GetState reads without a lock; publications go one at a time.
 */
#include "host/HostStateService.h"

HostStateService::HostStateService(std::uint32_t initialState) : m_state(initialState != 0 ? 1u : 0u) {}

OrnCode HostStateService::RegisterListener(IQHostStateListener* listener, IOrnRefCounted** registration)
{
    return m_listeners.Add(listener, registration);
}

OrnCode HostStateService::GetState(std::uint32_t* state)
{
    if (state == nullptr) {
        return rc::BadArgument;
    }
    *state = m_state.load();
    return rc::Ok;
}

void HostStateService::Publish(std::uint32_t state)
{
    const std::uint32_t value = state != 0 ? 1u : 0u;
    // Held through the listener calls below, so a listener must not call Publish from its
    // callback.
    std::lock_guard<std::mutex> g(m_publishLock);
    // Publishing 5 while the state is 1 gives value 1, matches the old state and calls nobody.
    if (m_state.exchange(value) == value) {
        return;
    }
    // A listener's result concerns the listener alone; the state has changed.
    m_listeners.ForEach([value](IQHostStateListener* listener) {
        (void)(value == 1 ? listener->OnStateOn() : listener->OnStateOff());
    });
}
