// What the plug-in does when its host channel is lost: no peer reaches it
// any more and nothing it sends arrives, so running on would serve nobody.
// It logs why at error level and asks the host to stop it (the host's stop
// service); a host without that service leaves it only the log record.
// Made by the plug-in's Start and held by its endpoint; told on a
// dispatcher thread.
#pragma once

#include "base/components/IQHostContext.h"
#include "messaging/IQChannelLossListener.h"
#include "plugin/IQServicePlugin.h"

class OrnLogger;

class CQChannelLossReporter final : public OrnRefCounted<IQChannelLossListener> {
public:
    // Looks the stop service up once; the logger may be null.
    CQChannelLossReporter(IQHostContext* host, OrnLogger* logger);

    void OnChannelLost(OrnCode reason) override;

private:
    ~CQChannelLossReporter() override = default;

    OrnLogger* m_logger;
    OrnPtr<IQHostStopService> m_stop;
};
