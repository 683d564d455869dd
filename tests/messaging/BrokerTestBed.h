// A machine root of its own with the dispatcher broker listening at the
// machine's default place, and a component loader: what the dispatch client
// needs to reach the broker the way the module does.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "platform/framework/msgdisp/OrnMsgBroker.h"
#include "platform/machine/MachineRoot.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

struct BrokerTestBed {
    BrokerTestBed()
    {
        machine::SetMachineRootForTesting(root.Path());
        broker = std::make_unique<ornmsg::OrnMsgBroker>(ornmsg::OrnMsgBroker::Options{});
        started = broker->Start();
        EXPECT_EQ(started, 0);
        EXPECT_EQ(CreateComponentLoader(&loader), rc::Ok);
    }
    ~BrokerTestBed()
    {
        ReleaseInterfacePtr(loader);
        broker->Stop();
        machine::SetMachineRootForTesting("");
    }

    TempDir root;
    std::unique_ptr<ornmsg::OrnMsgBroker> broker;
    std::int32_t started = -1;
    CQComponentLoader* loader = nullptr;
};
