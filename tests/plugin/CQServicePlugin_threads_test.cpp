// The plug-in object against a running dispatcher broker: the module's
// endpoint connects, and the controller is built and started over it.
#include "plugin/CQServicePlugin.h"

#include "base/log/OrnLog.h"
#include "tests/common/CapturingLogger.h"
#include "tests/messaging/BrokerTestBed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

CapturingLogger* g_logger = nullptr;

// A host that offers no services.
class NoServicesHost final : public OrnRefCounted<IQHostContext> {
public:
    OrnCode QueryService(const OrnGuid&, IOrnRefCounted** service) override
    {
        *service = nullptr;
        return rc::NotImplemented;
    }
};

OrnCode CapturedLoggers(const char16_t*, OrnLogger** logger)
{
    *logger = g_logger;
    return rc::Ok;
}

// Records of the controller that name the component it stopped at.
std::vector<std::u16string> NamedErrorRecords(CapturingLogger& logger)
{
    std::vector<std::u16string> names;
    for (const CapturingLogger::Record& r : logger.Records()) {
        if (r.level == kOrnLogLevelError && !r.texts.empty()) {
            names.push_back(r.texts.front());
        }
    }
    return names;
}

// Each start prepares the loader only once, connects a fresh endpoint to the
// broker and builds a controller over them. In this build the controller's
// construction stops at the first component that does not exist yet, the
// session user tracker: the start answers its code and keeps no controller.
// When that component lands, this test is meant to change with it.
TEST(ServicePluginWithBroker, EachStartConnectsOverTheSameLoaderAndStopsAtTheSessionUserTracker)
{
    BrokerTestBed bed;
    ASSERT_EQ(bed.started, 0);
    CapturingLogger logger(kOrnLogLevelTrace);
    g_logger = &logger;
    CQServicePlugin::SetLoggerSourceForTesting(&CapturedLoggers);
    CQModuleLockCounter counter;
    OrnPtr<IQHostContext> host = OrnPtr<IQHostContext>::Adopt(new NoServicesHost());
    OrnPtr<CQServicePlugin> plugin = OrnPtr<CQServicePlugin>::Adopt(new CQServicePlugin(&counter));
    EXPECT_EQ(counter.Count(), 1u);

    // A failed connection would answer its own code before any component is
    // built; the session user tracker's record shows the endpoint connected
    // and the two proxies over it were built.
    EXPECT_EQ(plugin->Start(host.Get()), rc::NotImplemented);
    CQComponentLoader* loader = plugin->LoaderForTesting();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(plugin->ControllerForTesting(), nullptr);
    EXPECT_EQ(NamedErrorRecords(logger), std::vector<std::u16string>{u"CQSessionUserTracker"});

    EXPECT_EQ(plugin->Start(host.Get()), rc::NotImplemented);
    EXPECT_EQ(plugin->LoaderForTesting(), loader);
    EXPECT_EQ(plugin->ControllerForTesting(), nullptr);
    EXPECT_EQ(NamedErrorRecords(logger),
              (std::vector<std::u16string>{u"CQSessionUserTracker", u"CQSessionUserTracker"}));

    EXPECT_EQ(plugin->Stop(), rc::Ok);
    EXPECT_EQ(plugin->ControllerForTesting(), nullptr);
    EXPECT_EQ(plugin->LoaderForTesting(), loader);
    plugin = nullptr;
    EXPECT_EQ(counter.Count(), 0u);
    CQServicePlugin::SetLoggerSourceForTesting(nullptr);
    g_logger = nullptr;
}

} // namespace
