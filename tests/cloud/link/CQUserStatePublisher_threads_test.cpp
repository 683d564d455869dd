#include "cloud/link/CQUserStatePublisher.h"

#include "base/strings/OrnWideStringOutput.h"
#include "platform/sys/OrnSysErrors.h"
#include "storage/StorageCodes.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/ToolRunner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Hands the scripted identity to the listener when it registers, as the
// session does, and counts refreshes.
class ScriptedCore final : public IQUserStateCore {
public:
    OrnCode Refresh() override
    {
        ++refreshes;
        return rc::Ok;
    }
    OrnCode SetIdentityListener(IQUserStatePublisher* l) override
    {
        listener = l;
        return l != nullptr ? l->SetUserState(admin, user, account, device) : rc::Ok;
    }
    std::atomic<int> refreshes{0};
    IQUserStatePublisher* listener = nullptr;
    bool admin = false, user = false;
    const char16_t* account = u"0";
    const char16_t* device = u"0";
};

class RecordingNhFactory final : public CQUserStatePublisherFactory {
public:
    OrnCode CreateNhTimer(IOrnPeriodicTimerCallback* callback, std::uint32_t periodMs,
                          std::unique_ptr<OrnPeriodicTimer>& out) override
    {
        periods.push_back(periodMs);
        // The real timer, with a period no test waits for.
        return CQUserStatePublisherFactory::CreateNhTimer(callback, 3600000, out);
    }
    std::vector<std::uint32_t> periods;
};

// Polls a condition the publisher's own thread makes true; the publisher
// offers no event to wait on.
bool WaitFor(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class UserStatePublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        m_publisher = std::make_unique<CQUserStatePublisher>(&m_core, nullptr, m_loader, &m_factory);
        ASSERT_EQ(m_publisher->ConstructionStatus(), rc::Ok);
    }
    void TearDown() override
    {
        m_publisher.reset();
        m_loader->Release();
    }
    void SetConfig(const char16_t* name, const char16_t* value)
    {
        CQConfigStorage config(nullptr);
        ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(name), OrnWideStringRef::FromCString(value)),
                  rc::Ok);
    }
    static std::vector<std::string> Channels()
    {
        std::vector<std::string> out;
        for (const auto& c : ornbase::ListOpenChannels()) {
            out.push_back(c.name);
        }
        return out;
    }
    // The framework store "qev" as another component reads it.
    std::string Stored(const char16_t* name, bool number = false)
    {
        static const ComponentDescriptor kBase{u"Framework", u"Common", u"ravoredurer", &kIidOrnBaseModule};
        void* object = nullptr;
        EXPECT_EQ(m_loader->CreateObject(kBase, &object), rc::Ok);
        auto* module = static_cast<IOrnBaseModule*>(object);
        IOrnBaseStoreManager* manager = nullptr;
        EXPECT_EQ(module->RequestStoreManager({reinterpret_cast<void**>(&manager), 1}), 0);
        IOrnBaseValueStore* store = nullptr;
        std::string out = "<missing>";
        if (manager->OpenStore(u"qev", ornbase::kOpenExisting, &store) >= 0) {
            if (number) {
                std::uint32_t v = 0;
                if (store->GetDword(name, &v) >= 0) {
                    out = std::to_string(v);
                }
            } else {
                OrnWideString v;
                OrnWideStringOutput vo(v);
                if (store->GetValue(name, &vo) >= 0) {
                    out = std::string(v.Data(), v.Data() + v.Length());
                }
            }
            store->Release();
        }
        manager->Release();
        module->Release();
        return out;
    }

    CloudMachine m_machine;
    CQComponentLoader* m_loader = nullptr;
    ScriptedCore m_core;
    RecordingNhFactory m_factory;
    std::unique_ptr<CQUserStatePublisher> m_publisher;
};

constexpr const char16_t* kAccount = u"6B29FC40-CA47-1067-B31D-00DD010662DA";

// The blob is the account id's bytes as a Windows GUID lies in memory
// (Python's bytes_le) and two bytes of the device id's first four digits.
TEST(UserStateBlob, MatchesPythonUuidBytesLe)
{
    struct Case {
        const char16_t* device;
        const char* tail;
    } cases[] = {{u"7", "0007"}, {u"ab12cd", "ab12"}, {u"", "0000"}, {u"zz", "0000"}, {u"F00D", "f00d"}};
    std::string tails;
    std::vector<std::uint8_t> ours;
    for (const Case& c : cases) {
        const auto blob = CQUserStatePublisher::BuildIdentityBlob(kAccount, c.device);
        ASSERT_EQ(blob.size(), 18u);
        ours.insert(ours.end(), blob.begin(), blob.end());
        tails += std::string(tails.empty() ? "" : " ") + c.tail;
    }
    const ToolResult py = RunPython("import uuid\n"
                                    "g = uuid.UUID('6B29FC40-CA47-1067-B31D-00DD010662DA').bytes_le\n"
                                    "sys.stdout.write(b''.join(g + bytes.fromhex(t) for t in '" +
                                    tails + "'.split()))\n");
    ASSERT_EQ(py.exitCode, 0);
    EXPECT_EQ(ours, py.out);
    // An account id that is no GUID gives zeros.
    const auto blob = CQUserStatePublisher::BuildIdentityBlob(u"acct-1", u"7");
    EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.begin() + 16), std::vector<std::uint8_t>(16, 0));
}

TEST_F(UserStatePublisherTest, MissingPartsFailConstruction)
{
    EXPECT_EQ(CQUserStatePublisher(nullptr, nullptr, m_loader, &m_factory).ConstructionStatus(), rc::BadArgument);
    EXPECT_EQ(CQUserStatePublisher(&m_core, nullptr, nullptr, &m_factory).ConstructionStatus(), rc::BadArgument);
    EXPECT_EQ(CQUserStatePublisher(&m_core, nullptr, m_loader, nullptr).ConstructionStatus(), rc::BadArgument);
}

// The admin channel while an admin token is held; when only the user token
// stays, the admin channel goes and the user channel opens; after the
// account is dropped the store says 0, 0, 0 and no channel is open.
TEST_F(UserStatePublisherTest, ChannelsAndStoreFollowTheTokens)
{
    m_core.admin = m_core.user = true;
    m_core.account = kAccount;
    m_core.device = u"ab12cd";
    ASSERT_EQ(m_publisher->Start(), rc::Ok);
    ASSERT_TRUE(WaitFor([] { return Channels() == std::vector<std::string>{"WQA"}; }));
    EXPECT_EQ(ornbase::ListOpenChannels()[0].identity, CQUserStatePublisher::BuildIdentityBlob(kAccount, u"ab12cd"));
    EXPECT_EQ(Stored(u"qevid"), "6B29FC40-CA47-1067-B31D-00DD010662DA");
    EXPECT_EQ(Stored(u"deviceid"), "ab12cd");
    EXPECT_EQ(Stored(u"userstate", true), "2");

    ASSERT_EQ(m_publisher->SetUserState(false, true, kAccount, u"7"), rc::Ok);
    ASSERT_TRUE(WaitFor([] { return Channels() == std::vector<std::string>{"WQM"}; }));
    EXPECT_EQ(ornbase::ListOpenChannels()[0].identity, CQUserStatePublisher::BuildIdentityBlob(kAccount, u"7"));
    ASSERT_TRUE(WaitFor([&] { return Stored(u"userstate", true) == "1"; }));

    ASSERT_EQ(m_publisher->SetUserState(false, false, u"0", u"0"), rc::Ok);
    ASSERT_TRUE(WaitFor([] { return Channels().empty(); }));
    ASSERT_TRUE(WaitFor([&] { return Stored(u"userstate", true) == "0"; }));
    EXPECT_EQ(Stored(u"qevid"), "0");
    EXPECT_EQ(Stored(u"deviceid"), "0");

    ASSERT_EQ(m_publisher->SetUserState(true, false, kAccount, u"7"), rc::Ok);
    ASSERT_TRUE(WaitFor([] { return Channels() == std::vector<std::string>{"WQA"}; }));
    ASSERT_EQ(m_publisher->Stop(), rc::Ok);
    EXPECT_TRUE(Channels().empty());
    EXPECT_EQ(m_core.listener, nullptr);
}

// An event on the channel refreshes, also with the main window closed,
// where the NH timer does not run.
TEST_F(UserStatePublisherTest, ChannelEventRefreshes)
{
    m_core.user = true;
    m_core.account = kAccount;
    ASSERT_EQ(m_publisher->Start(), rc::Ok);
    // The first NH tick at start comes before the identity is known.
    const int atStart = m_core.refreshes;
    EXPECT_EQ(atStart, 0);
    ASSERT_TRUE(WaitFor([] { return Channels() == std::vector<std::string>{"WQM"}; }));
    EXPECT_FALSE(m_publisher->HasNhTimer());
    EXPECT_EQ(ornbase::DeliverChannelEvent("WQM"), 1u);
    EXPECT_EQ(m_core.refreshes, atStart + 1);
    EXPECT_FALSE(m_publisher->HasNhTimer());
    (void)m_publisher->Stop();
}

// The main window drives the NH timer: opened, a timer of the NH period;
// closed, none. "NHTimerDisabled" of any text (even "false") disables it; an
// NHPeriod of zero or less keeps the default.
TEST_F(UserStatePublisherTest, NhTimerFollowsTheWindowAndTheSettings)
{
    struct Case {
        const char16_t* period;
        const char16_t* disabled;
        std::uint32_t expectedPeriod;
        bool timer;
    } cases[] = {
        {nullptr, nullptr, 900000, true},  {u"60000", nullptr, 60000, true}, {u"0", nullptr, 900000, true},
        {u"-5", nullptr, 900000, true},    {u"soon", nullptr, 900000, true}, {nullptr, u"false", 900000, false},
    };
    for (const Case& c : cases) {
        CQConfigStorage config(nullptr);
        // Absent already, or no setting stored at all (no key yet), is as good.
        const auto gone = ::testing::AnyOf(rc::Ok, storagerc::ValueNotFound, OrnCreateErrorCodeFromWin32(2));
        EXPECT_THAT(config.DeleteString(OrnWideStringRef::FromCString(u"NHPeriod")), gone);
        EXPECT_THAT(config.DeleteString(OrnWideStringRef::FromCString(u"NHTimerDisabled")), gone);
        if (c.period != nullptr) {
            SetConfig(u"NHPeriod", c.period);
        }
        if (c.disabled != nullptr) {
            SetConfig(u"NHTimerDisabled", c.disabled);
        }
        RecordingNhFactory factory;
        CQUserStatePublisher publisher(&m_core, nullptr, m_loader, &factory);
        ASSERT_EQ(publisher.Start(), rc::Ok);
        EXPECT_EQ(publisher.NhPeriod(), c.expectedPeriod);
        ASSERT_EQ(publisher.SetMainWindowOpen(true, false), rc::Ok);
        EXPECT_EQ(publisher.HasNhTimer(), c.timer);
        if (c.timer) {
            EXPECT_EQ(factory.periods, std::vector<std::uint32_t>{c.expectedPeriod});
        }
        ASSERT_EQ(publisher.SetMainWindowOpen(false, false), rc::Ok);
        EXPECT_FALSE(publisher.HasNhTimer());
        CQConfigStorage read(nullptr);
        OrnWideString v;
        OrnWideStringOutput vo(v);
        ASSERT_EQ(read.GetString(OrnWideStringRef::FromCString(u"QevMainWindowOpen"), vo), rc::Ok);
        EXPECT_EQ(std::u16string(v.Data(), v.Length()), u"false");
        (void)publisher.Stop();
    }
}

// A refresh is asked only while a user token is held: by the NH tick and by
// opening the main window with "refresh now".
TEST_F(UserStatePublisherTest, RefreshesNeedAUserToken)
{
    ASSERT_EQ(m_publisher->Start(), rc::Ok);
    EXPECT_EQ(m_core.refreshes, 0);
    m_publisher->OnNhTimer(rc::Ok);
    ASSERT_EQ(m_publisher->SetMainWindowOpen(true, true), rc::Ok);
    EXPECT_EQ(m_core.refreshes, 0);
    ASSERT_EQ(m_publisher->SetUserState(false, true, kAccount, u"7"), rc::Ok);
    ASSERT_EQ(m_publisher->SetMainWindowOpen(true, true), rc::Ok);
    EXPECT_EQ(m_core.refreshes, 1);
    m_publisher->OnNhTimer(rc::Ok);
    EXPECT_EQ(m_core.refreshes, 2);
    m_publisher->OnNhTimer(rc::CancelledAtShutdown);
    EXPECT_EQ(m_core.refreshes, 2);
    (void)m_publisher->Stop();
}

// Channel events arrive while the thread switches channels back and forth:
// a release waits for an event in progress, and that event takes the state
// lock, so the thread must not hold it while releasing. Both sides finish.
TEST_F(UserStatePublisherTest, ChannelEventsDuringChannelSwitchesFinish)
{
    m_core.admin = true;
    m_core.account = kAccount;
    ASSERT_EQ(m_publisher->Start(), rc::Ok);
    ASSERT_TRUE(WaitFor([] { return Channels() == std::vector<std::string>{"WQA"}; }));
    std::atomic<bool> done{false};
    std::thread events([&] {
        while (!done) {
            ornbase::DeliverChannelEvent("WQA");
            ornbase::DeliverChannelEvent("WQM");
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(m_publisher->SetUserState(i % 2 == 0, true, kAccount, u"7"), rc::Ok);
    }
    ASSERT_EQ(m_publisher->SetUserState(false, true, kAccount, u"7"), rc::Ok);
    const bool settled = WaitFor([] { return Channels() == std::vector<std::string>{"WQM"}; });
    done = true;
    events.join();
    EXPECT_TRUE(settled);
    EXPECT_EQ(m_publisher->Stop(), rc::Ok);
    EXPECT_TRUE(Channels().empty());
}

} // namespace
