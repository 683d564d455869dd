// Two jobs of product setup, owned by the setup action handler:
// - a completion watch: after Trigger it ticks every 15000 ms until the
//   setup leaves its pending state (the watch ends quietly) or 60000 ms of
//   counted time pass (300000 ms when Start found the setup pending); then
//   it writes the timed-out setup result (state 5, 0xE001F632), ends the
//   watch and wakes the install executor. The first tick only arms the
//   count, so the result comes 75 s (315 s) after Trigger.
// - an internet-state mirror: the host's on/off state service becomes the
//   local device's "internet_state" ("online"/"offline"), from the first
//   Start until destruction.
//
// Start and Stop come from the handler, Trigger from the message hub's
// callers, Stop also from the framework's install threads (through the
// progress sink), ticks from the timer thread, state notices from the
// host's thread. One re-entrant lock guards the timer and the watch's
// flags; Stop detaches the timer under it and destroys it outside, so a
// tick that waits for the lock never deadlocks a Stop that waits for the
// tick. A tick of a timer that was already detached does nothing.
#pragma once

#include "base/sync/OrnCriticalSection.h"
#include "setup/CQDelayedPublisherFactory.h"
#include "setup/IQSetupCallbacks.h"

#include <cstdint>
#include <memory>

class CQDelayedPublisher : private IQHostStateListener {
public:
    static constexpr std::uint32_t kTickMs = 15000;
    static constexpr std::uint32_t kLimitMs = 60000;
    static constexpr std::uint32_t kLongLimitMs = 300000;
    static constexpr OrnCode kTimedOutCode = orncode::SetupFailed;

    // Store, callbacks and factory required (0xE0010002); the lock's code
    // when it cannot be initialised.
    CQDelayedPublisher(CQDocStore* docStore, IQSetupCallbacks* callbacks, OrnLogger* logger,
                       CQDelayedPublisherFactory* factory);
    virtual ~CQDelayedPublisher();
    CQDelayedPublisher(const CQDelayedPublisher&) = delete;
    CQDelayedPublisher& operator=(const CQDelayedPublisher&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Begins the long watch when the setup is pending; replaces the state
    // monitor (its creation failure is returned) and mirrors its state once.
    [[nodiscard]] virtual OrnCode Start();
    // Ends a running watch (the mirror goes on); always 0.
    [[nodiscard]] virtual OrnCode Stop();
    // Begins a watch, or restarts the running one from zero.
    [[nodiscard]] virtual OrnCode Trigger();

    // The state notices.
    void OnServiceOn();
    void OnServiceOff();

    struct WatchState {
        bool watching;
        bool armed;
        bool longWait;
        std::uint32_t elapsed;
    };
    WatchState WatchStateForTesting();

private:
    class TimerRelay;

    void OnTimer(std::uint64_t generation, bool& released);
    [[nodiscard]] OrnCode OnStateOn() override;
    [[nodiscard]] OrnCode OnStateOff() override;
    void MirrorState(bool on);

    OrnCode m_status = rc::Ok;
    bool m_armed = false;
    bool m_longWait = false;
    std::uint32_t m_elapsed = 0;
    OrnCriticalSection m_lock;
    CQDelayedPublisherFactory* m_factory;
    IQSetupCallbacks* m_callbacks;
    // The timer with the relay that carries its generation; both present
    // only while a watch runs.
    std::unique_ptr<OrnPeriodicTimer> m_timer;
    std::unique_ptr<TimerRelay> m_relay;
    std::uint64_t m_generation = 0;
    CQDocStore* m_docStore;
    OrnLogger* m_logger;
    std::unique_ptr<IQHostServiceState> m_stateMonitor;
};
