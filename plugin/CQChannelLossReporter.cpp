/*
 * Logs a lost host channel and passes the same reason code to the host's stop service, which the
 * constructor looks up beforehand.
 */
#include "plugin/CQChannelLossReporter.h"

#include "base/log/OrnLog.h"

static constexpr char16_t kOrnLogFileId[] = u"{3E8B5D21-7C46-4A9F-B0D3-95F1A2C7E684}";

namespace {

constexpr char16_t kWhy[] = u"the plug-in lost its host channel: no peer can reach it";

} // namespace

CQChannelLossReporter::CQChannelLossReporter(IQHostContext* host, OrnLogger* logger) : m_logger(logger)
{
    IOrnRefCounted* service = nullptr;
    // Success alone is not enough: a null service also leaves m_stop empty, the state
    // OnChannelLost tests before it calls RequestStop.
    if (host != nullptr && OrnSucceeded(host->QueryService(kIidQHostStopService, &service)) && service != nullptr) {
        m_stop = OrnPtr<IQHostStopService>::Adopt(static_cast<IQHostStopService*>(service));
    }
}

void CQChannelLossReporter::OnChannelLost(OrnCode reason)
{
    if (!m_stop) {
        ORN_LOG_ERROR(m_logger, kWhy, u"the host offers no stop service", OrnLogResult{reason});
        return;
    }
    ORN_LOG_ERROR(m_logger, kWhy, u"asking the host to stop", OrnLogResult{reason});
    const OrnCode asked = m_stop->RequestStop(reason, kWhy);
    // A refused request is only logged, since the method returns nothing.
    if (OrnFailed(asked)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{asked});
    }
}
