/*
 * Joins the display limiter to the list of sinks: each admitted display is counted first and then
 * announced. Create builds the subscription list before the object, so an object never exists
 * without one.
 */
#include "platform/framework/base/OrnBaseFrameworkObject.h"

#include <new>

FwCode OrnBaseFrameworkObject::Create(const OrnBaseDisplayLimiter::Policy& policy,
                                      OrnBaseDisplayLimiter::Clock clock, IOrnBaseFrameworkObject** object)
{
    if (object == nullptr) {
        return fwrc::BadArgument;
    }
    *object = nullptr;
    auto sinks = OrnBaseSubscriptionList::Create();
    if (!sinks) {
        return fwrc::OutOfMemory;
    }
    *object = new (std::nothrow) OrnBaseFrameworkObject(policy, std::move(clock), std::move(sinks));
    return *object == nullptr ? fwrc::OutOfMemory : fwrc::Ok;
}

FwCode OrnBaseFrameworkObject::QueryDisplayLimit(std::uint32_t* value)
{
    return m_limiter.Query(value);
}

FwCode OrnBaseFrameworkObject::RequestDisplay()
{
    const FwCode rc = m_limiter.Request();
    if (rc == fwrc::Ok) {
        // The limiter's lock is already released here, so a sink may query the limit from within
        // its callback.
        m_sinks->Notify();
    }
    return rc;
}

FwCode OrnBaseFrameworkObject::RegisterSink(IOrnBaseFrameworkSink* sink, IFwRefCounted** registration)
{
    if (sink == nullptr || registration == nullptr) {
        return fwrc::BadArgument;
    }
    *registration = nullptr;
    std::uint8_t found = 0;
    if (sink->QueryInterface(kIdOrnBaseFrameworkSink, 1, &found) == nullptr || found == 0) {
        return fwrc::NotSupported;
    }
    // The lambda captures the bare pointer and takes no reference, so the sink must stay alive
    // while the list can still call it.
    return m_sinks->Add([sink] { sink->OnDisplayStateChanged(); }, registration);
}
