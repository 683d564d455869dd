// What the plug-in does when its host channel is lost, over a host that
// offers the stop service and one that does not.
#include "plugin/CQChannelLossReporter.h"

#include "base/log/OrnLog.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the code and a copy of the text of each stop request, so the checks can run after the
// caller's own text is gone.
class RecordingStop final : public OrnRefCounted<IQHostStopService> {
public:
    OrnCode RequestStop(OrnCode reason, const char16_t* why) override
    {
        reasons.push_back(reason);
        texts.emplace_back(why);
        return rc::Ok;
    }
    std::vector<OrnCode> reasons;
    std::vector<std::u16string> texts;
};

// Offers the stop service when it has one, nothing else.
class StopOnlyHost final : public OrnRefCounted<IQHostContext> {
public:
    // The pointer is borrowed without AddRef. The test holds the service in an OrnPtr declared
    // before the hosts, so it outlives them.
    explicit StopOnlyHost(RecordingStop* stop) : m_stop(stop) {}
    OrnCode QueryService(const OrnGuid& id, IOrnRefCounted** service) override
    {
        if (m_stop == nullptr || !(id == kIidQHostStopService)) {
            return rc::BadArgument;
        }
        // The caller receives a reference of its own, as with COM's QueryInterface; giving it back
        // leaves the test's reference intact.
        m_stop->AddRef();
        *service = m_stop;
        return rc::Ok;
    }

private:
    RecordingStop* m_stop;
};

// The texts of the error records.
std::vector<std::u16string> ErrorTexts(CapturingLogger& log)
{
    // Flattens the records in logging order: one error record with two texts and two records with
    // one text each come out alike.
    std::vector<std::u16string> texts;
    for (const auto& r : log.Records()) {
        if (r.level == kOrnLogLevelError) {
            texts.insert(texts.end(), r.texts.begin(), r.texts.end());
        }
    }
    return texts;
}

TEST(ChannelLossReporter, LogsWhyAndAsksTheHostToStopWhenTheHostCan)
{
    const std::u16string why = u"the plug-in lost its host channel: no peer can reach it";
    OrnPtr<RecordingStop> stop = OrnPtr<RecordingStop>::Adopt(new RecordingStop());
    const struct {
        const char* what;
        RecordingStop* service;
        const char16_t* said;
    } cases[] = {
        {"a host with the stop service", stop.Get(), u"asking the host to stop"},
        {"a host without it", nullptr, u"the host offers no stop service"},
    };
    // Each round has its own log and host, but the stop service is shared, so its lists add up
    // over both rounds.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CapturingLogger log;
        OrnPtr<IQHostContext> host = OrnPtr<IQHostContext>::Adopt(new StopOnlyHost(c.service));
        OrnPtr<CQChannelLossReporter> reporter =
            OrnPtr<CQChannelLossReporter>::Adopt(new CQChannelLossReporter(host.Get(), &log));
        reporter->OnChannelLost(rc::ChannelClosed);
        EXPECT_EQ(ErrorTexts(log), (std::vector<std::u16string>{why, c.said}));
    }
    // Checked after both rounds: a single entry means that the first host's request arrived once
    // and that the round without a service added none.
    EXPECT_EQ(stop->reasons, std::vector<OrnCode>{rc::ChannelClosed});
    EXPECT_EQ(stop->texts, std::vector<std::u16string>{why});
}

} // namespace
