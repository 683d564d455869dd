// The real module, loaded the way qevhost loads it and started with the
// host's own services over a broker in this process: when the broker hangs
// up on the plug-in's channel, the plug-in does not run on deaf but asks the
// host to stop it, and says why.
#include "host/HostContext.h"
#include "host/PluginModule.h"
#include "messaging/HostMessageIds.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#ifdef QEV_MODULE_PATH
namespace {

// What qevhost's run does when the stop service is asked: it wakes.
struct RunWaker {
    static inline std::mutex lock;
    static inline std::condition_variable cv;
    static inline bool woken = false;
    static void Wake()
    {
        std::lock_guard<std::mutex> g(lock);
        woken = true;
        cv.notify_all();
    }
    static bool WaitWoken()
    {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::seconds(30), [] { return woken; });
    }
};

// The connection of the channel that serves the news check: the plug-in's.
bool FindServer(ornmsg::OrnMsgBroker& broker, GUID& out)
{
    ornmsg::IOrnMsgDispatcher* dispatcher = nullptr;
    if (ornmsg::OrnMsgCreateDispatcher(broker.SocketPath().c_str(), &dispatcher) != 0) {
        return false;
    }
    OrnPtr<ornmsg::IOrnMsgDispatcher> held = OrnPtr<ornmsg::IOrnMsgDispatcher>::Adopt(dispatcher);
    OrnPtr<ornmsg::IOrnMsgChannelMonitor> monitor;
    if (held->OpenChannelMonitor(monitor.Put(), u"Qev", 3) != 0) {
        return false;
    }
    std::vector<GUID> ids;
    if (monitor->ListConnections(ids, 10000, nullptr) != 0) {
        return false;
    }
    for (const GUID& id : ids) {
        std::vector<std::uint32_t> addresses;
        if (monitor->GetConnectionAddresses(&id, addresses, 10000, nullptr) == 0 &&
            std::find(addresses.begin(), addresses.end(), std::uint32_t{QevMsgCheckNews}) != addresses.end()) {
            out = id;
            return true;
        }
    }
    return false;
}

TEST(PluginChannelLoss, ThePluginAsksTheHostToStopWhenTheBrokerHangsUpOnItsChannel)
{
    TempDir root;
    machine::SetMachineRootForTesting(root.Path());
    ornmsg::OrnMsgBroker broker(ornmsg::OrnMsgBroker::Options{});
    ASSERT_EQ(broker.Start(), 0);
    {
        OrnPtr<HostStateService> state = OrnPtr<HostStateService>::Adopt(new HostStateService(1));
        OrnPtr<HostSessionService> session = OrnPtr<HostSessionService>::Adopt(new HostSessionService());
        OrnPtr<HostStopService> stop = OrnPtr<HostStopService>::Adopt(new HostStopService(&RunWaker::Wake));
        OrnPtr<HostContext> context =
            OrnPtr<HostContext>::Adopt(new HostContext(state.Get(), session.Get(), stop.Get()));

        PluginModule module;
        std::string error;
        ASSERT_EQ(module.Load(QEV_MODULE_PATH, error), rc::Ok) << error;
        ASSERT_EQ(module.Init(), rc::Ok);
        IQServicePlugin* plugin = nullptr;
        ASSERT_EQ(module.GetPlugin(&plugin), rc::Ok);
        EXPECT_EQ(plugin->Start(context.Get()), rc::Ok);
        GUID server{};
        EXPECT_TRUE(FindServer(broker, server));
        OrnCode reason = rc::Ok;
        std::string why;
        EXPECT_FALSE(stop->Requested(&reason, &why)) << "asked before anything was lost";

        broker.DropConnectionForTesting(server);
        EXPECT_TRUE(RunWaker::WaitWoken()) << "the plug-in runs on deaf";
        EXPECT_TRUE(stop->Requested(&reason, &why));
        EXPECT_EQ(reason, rc::ChannelClosed);
        EXPECT_NE(why.find("lost its host channel"), std::string::npos) << why;

        // The host's stop then goes as on a signal.
        EXPECT_EQ(plugin->Stop(), rc::Ok);
        plugin->Release();
        EXPECT_EQ(module.LockCount(), 0u);
        EXPECT_EQ(module.Finish(), rc::Ok);
        module.Unload();
    }
    broker.Stop();
    machine::SetMachineRootForTesting("");
}

} // namespace
#endif
