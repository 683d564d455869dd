// The plug-in object against a running dispatcher broker: the module's
// endpoint connects, and the controller is built and started over it.
#include "plugin/CQServicePlugin.h"

#include "base/log/OrnLog.h"
#include "tests/common/CapturingLogger.h"
#include "tests/messaging/BrokerTestBed.h"

#include <gtest/gtest.h>

#include <algorithm>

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
// construction stops at the first component that cannot be made over a host
// without services: the start answers its code and keeps no controller, and
// a second start stops at the same place.
TEST(ServicePluginWithBroker, EachStartConnectsOverTheSameLoaderAndStopsAtTheSameComponent)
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
    // built; the record of a later component shows the endpoint connected
    // and the parts before it built.
    EXPECT_EQ(plugin->Start(host.Get()), rc::NotImplemented);
    CQComponentLoader* loader = plugin->LoaderForTesting();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(plugin->ControllerForTesting(), nullptr);
    const std::vector<std::u16string> first = NamedErrorRecords(logger);
    ASSERT_FALSE(first.empty());

    EXPECT_EQ(plugin->Start(host.Get()), rc::NotImplemented);
    EXPECT_EQ(plugin->LoaderForTesting(), loader);
    EXPECT_EQ(plugin->ControllerForTesting(), nullptr);
    std::vector<std::u16string> twice = first;
    twice.insert(twice.end(), first.begin(), first.end());
    EXPECT_EQ(NamedErrorRecords(logger), twice);

    EXPECT_EQ(plugin->Stop(), rc::Ok);
    EXPECT_EQ(plugin->ControllerForTesting(), nullptr);
    EXPECT_EQ(plugin->LoaderForTesting(), loader);
    plugin = nullptr;
    EXPECT_EQ(counter.Count(), 0u);
    CQServicePlugin::SetLoggerSourceForTesting(nullptr);
    g_logger = nullptr;
}

} // namespace
