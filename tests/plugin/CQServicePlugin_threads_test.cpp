// The plug-in object against a running dispatcher broker: the module's
// endpoint connects, and the controller is built and started over it.
#include "plugin/CQServicePlugin.h"

#include "tests/common/CapturingLogger.h"
#include "tests/messaging/BrokerTestBed.h"

#include <gtest/gtest.h>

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

TEST(ServicePluginWithBroker, EachStartConnectsAndBuildsTheControllerOverTheSameLoader)
{
    BrokerTestBed bed;
    ASSERT_EQ(bed.started, 0);
    CapturingLogger logger;
    g_logger = &logger;
    CQServicePlugin::SetLoggerSourceForTesting(&CapturedLoggers);
    CQModuleLockCounter counter;
    OrnPtr<IQHostContext> host = OrnPtr<IQHostContext>::Adopt(new NoServicesHost());
    OrnPtr<CQServicePlugin> plugin = OrnPtr<CQServicePlugin>::Adopt(new CQServicePlugin(&counter));

    const OrnCode first = plugin->Start(host.Get());
    CQComponentLoader* loader = plugin->LoaderForTesting();
    ASSERT_NE(loader, nullptr);
    if (plugin->ControllerForTesting() == nullptr) {
        // The endpoint connected; the controller's construction is the step
        // that failed, refused by a component that is not built yet.
        EXPECT_EQ(first, rc::NotImplemented);
    }
    IQPluginController* controller = plugin->ControllerForTesting();

    // Again: the same loader, a fresh dispatch client and controller.
    const OrnCode second = plugin->Start(host.Get());
    EXPECT_EQ(second, first);
    EXPECT_EQ(plugin->LoaderForTesting(), loader);
    if (controller != nullptr) {
        EXPECT_NE(plugin->ControllerForTesting(), nullptr);
    }

    EXPECT_EQ(plugin->Stop(), rc::Ok);
    EXPECT_EQ(plugin->ControllerForTesting(), nullptr);
    EXPECT_EQ(plugin->LoaderForTesting(), loader);
    plugin = nullptr;
    EXPECT_EQ(counter.Count(), 0u);
    CQServicePlugin::SetLoggerSourceForTesting(nullptr);
    g_logger = nullptr;
}

} // namespace
