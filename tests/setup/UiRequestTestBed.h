// A UI request service over a scratch machine: a real data storage, the
// framework stand-in through a real component loader, the machine hive for
// "NewsID", and recording stand-ins for the hub and the setup-state watcher.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "campaigns/IQCampaignCommands.h"
#include "platform/machine/RegistryHive.h"
#include "setup/CQUiRequestService.h"
#include "setup/CQUsageReportingComponent.h"
#include "storage/CQDataStorage.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ToolRunner.h"
#include "tests/setup/LocalServiceFakes.h"
#include "tests/storage/StorageTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace localsvctest {

// Builds a UI request service with its collaborators and takes them down again in a fixed order. A
// test can seed the registry with SetNewsId, send a request with Check and read the stored version
// back with VersionShown. Storage, loader and reporting are real objects held by raw pointer and
// released by hand, while the fakes are plain members passed by address.
class FakeSetupState final : public IQSetupStateService {
public:
    OrnCode RequestNotification() override
    {
        // Counted before the result is returned, so requests answered with a failure are included.
        ++requests;
        return result;
    }
    int requests = 0;
    OrnCode result = 0;
};

class FakeCampaignCommands final : public IQCampaignCommands {
public:
    OrnCode RecordShown(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode EvaluateNow() override { return rc::NotImplemented; }
    OrnCode DeleteStateValue(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode SetStateValue(std::u16string_view, std::u16string_view) override { return rc::NotImplemented; }
};

// Accepts each change and drops it, so no failure comes from the sink.
class NullSink final : public IQDataChangeSink {
public:
    OrnCode OnChange(const CQDataNode&, OrnStringRefBase<char16_t>, IOrnStream*) override { return 0; }
};

class UiRequestTestBed {
public:
    UiRequestTestBed()
    {
        storage = new CQDataStorage(&sink, nullptr);
        EXPECT_EQ(storage->ConstructionStatus(), 0);
        EXPECT_EQ(CreateComponentLoader(&loader), 0);
        reporting = new CQUsageReportingComponent(nullptr);
        // The endpoint is a member, not a heap object. This extra reference is not given back, so
        // balanced AddRef and Release calls cannot bring its count to zero.
        endpoint.AddRef();
        service = new CQUiRequestService(&endpoint, &setupState, &hub, storage, reporting->GetServiceInterface(),
                                         &campaigns, &cloud, loader, &logger);
        EXPECT_EQ(service->ConstructionStatus(), 0);
    }
    ~UiRequestTestBed()
    {
        // The service is stopped and released first because it was given the pointers released
        // after it; the rest go in reverse order of creation.
        EXPECT_EQ(service->Stop(), 0);
        service->Release();
        reporting->Release();
        loader->Release();
        storage->Release();
    }
    // The key "Software\Orn\Qev" of the machine hive, with NewsID when given.
    void SetNewsId(const std::uint64_t* value)
    {
        std::shared_ptr<machine::RegistryHive> hive;
        // A failed ASSERT leaves only this method, which must return void for it; the calling test
        // runs on.
        ASSERT_EQ(machine::RegistryHive::Open(machine::Hive::LocalMachine, hive), 0);
        std::int64_t key = 0;
        ASSERT_EQ(hive->CreateKey("Software\\Orn\\Qev", key), 0);
        // Null creates the key and writes no value; it does not delete one set before.
        if (value != nullptr) {
            ASSERT_EQ(hive->SetValue(key, "NewsID", machine::RegistryValue::Number(*value)), 0);
        }
    }
    // "version_shown" of the store "qev_news", read by sqlite3 ("" when absent).
    std::string VersionShown()
    {
        // The SQL stands in double quotes so that its own single quotes survive the shell. Error
        // output is dropped, so a failed query gives "" just like an absent row.
        const ToolResult r = RunTool("sqlite3 '" + machine.Root() +
                                     "/framework/ravoredurer/stores.db' \"SELECT value FROM vals WHERE "
                                     "store='qev_news' AND name='version_shown'\" 2>/dev/null");
        std::string out(r.out.begin(), r.out.end());
        // sqlite3 ends the row with a newline: "5\n" becomes "5".
        while (!out.empty() && out.back() == '\n') {
            out.pop_back();
        }
        return out;
    }
    OrnCode Check(bool& show)
    {
        CQMsgPayloadBool reply;
        // Starts as the opposite of what the caller passed in. If show holds the expected answer,
        // a handler that never writes the flag returns the wrong one and the test notices.
        reply.flag = !show;
        const OrnCode code = service->OnCheckNewsRequest(CQMsgPayloadEmpty{}, Connection(1), reply);
        // Copied back on failure too, so look at the code before trusting show.
        show = reply.flag;
        return code;
    }

    // Declared first, so the scratch machine exists before the other members and the constructor
    // body, and is destroyed last.
    ScratchMachine machine;
    NullSink sink;
    CQDataStorage* storage = nullptr;
    CQComponentLoader* loader = nullptr;
    CQUsageReportingComponent* reporting = nullptr;
    FakeEndpoint endpoint;
    FakeHub hub;
    FakeSetupState setupState;
    FakeCampaignCommands campaigns;
    FakeCloudApi cloud;
    CapturingLogger logger{0};
    CQUiRequestService* service = nullptr;
};

} // namespace localsvctest
