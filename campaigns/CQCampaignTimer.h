// Wakes the campaign engine at an absolute time: ScheduleAt turns the time
// (100-ns units, UTC) into a delay for a one-shot timer of the shared timer
// service, never less than 5000 ms and never more than the timer's 32-bit
// millisecond range (longer waits are cut to that range; the engine arms
// again after each run). Pause makes arming and firing silent until
// Resume.
//
// Owned by the campaign engine, which calls Start, Stop, Pause, Resume and
// ScheduleAt inside its lock and stops the timer outside it. OnTimer runs
// on the timer service's thread, takes no lock and calls the owner.
// Results: 0xE0010078 for ScheduleAt without a started timer, else the
// clock's or the timer's code.
#pragma once

#include "base/core/OrnInterface.h"
#include "campaigns/CQCampaignTimerFactory.h"
#include "campaigns/IQCampaignChangeListener.h"
#include "platform/framework/log/OrnLogger.h"

#include <atomic>
#include <cstdint>

class CQCampaignTimer : private IOrnTimerCallback {
public:
    // Without an owner: status 0xE0010002. factory null: the kind's
    // singleton.
    CQCampaignTimer(IQCampaignChangeListener* owner, OrnLogger* logger, CQCampaignTimerFactory* factory = nullptr);
    ~CQCampaignTimer() override;
    CQCampaignTimer(const CQCampaignTimer&) = delete;
    CQCampaignTimer& operator=(const CQCampaignTimer&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] virtual OrnCode Start();
    [[nodiscard]] virtual OrnCode Stop();
    virtual void Pause();
    virtual void Resume();
    [[nodiscard]] virtual OrnCode ScheduleAt(const std::uint64_t& dueTime);

    // The delay ScheduleAt arms for a due time at `now`.
    static std::int32_t DelayFor(std::uint64_t dueTime, std::uint64_t now);

private:
    void OnTimer(OrnCode result) override;

    OrnCode m_status = rc::Ok;
    CQFactoryRef<CQCampaignTimerFactory> m_factoryRef;
    CQCampaignTimerFactory* m_factory;
    IQCampaignChangeListener* m_owner;
    OrnLogger* m_logger;
    OrnTimer* m_timer = nullptr;
    // Read on the timer thread without a lock.
    std::atomic<bool> m_paused{false};
};
