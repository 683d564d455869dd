/*
 * Checks a registry that stores connection ids under names and passes calls on to a host peer. The
 * fixture joins a new registry to a fake peer and a capturing logger for each test. A test then
 * acts through the service interface and looks at three results: the returned code, what reached
 * the peer, and what was logged. Lookup is the exception, as it is called on the registry itself.
 */
#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/components/OrnNamedObjectRegistry.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

namespace {

class FakePeerProxy : public IQHostPeerProxy {
public:
    // Returned by all three methods below, so a test sets it once and whichever call is forwarded
    // comes back with that code.
    OrnCode answer = rc::Ok;
    int notifies = 0;
    std::vector<std::uint64_t> blobSizes;
    std::vector<std::u16string> queries;

    OrnCode NotifyPeer() override
    {
        ++notifies;
        return answer;
    }
    OrnCode SubmitBlob(IOrnStream* stream) override
    {
        std::uint64_t size = 0;
        stream->GetSize(&size);
        blobSizes.push_back(size);
        return answer;
    }
    OrnCode QueryTaskStatus(const char16_t* text, std::u16string* reply) override
    {
        queries.emplace_back(text);
        *reply = u"done";
        return answer;
    }
};

class NamedObjectRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CreateNamedObjectRegistry(&m_peer, &m_logger, &m_registry), rc::Ok); }
    // TearDown runs before the fixture's members are destroyed, so the registry is released while
    // the peer and the logger it was given still exist.
    void TearDown() override { m_registry->Release(); }
    FakePeerProxy m_peer;
    CapturingLogger m_logger{kOrnLogLevelWarning};
    OrnNamedObjectRegistry* m_registry = nullptr;
};

TEST_F(NamedObjectRegistryTest, RegisterKeepsTheFirstIdAndLookupCopiesIt)
{
    IOrnNamedObjectService* service = m_registry->GetServiceInterface();
    const OrnConnectionId first{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    OrnConnectionId second{};
    second.fill(0xAA);
    EXPECT_EQ(service->Register(u"viewer", &first), rc::Ok);
    EXPECT_EQ(service->Register(u"viewer", &second), rc::AlreadyPresent);
    OrnConnectionId out{};
    EXPECT_EQ(m_registry->Lookup(u"viewer", &out), rc::Ok);
    EXPECT_EQ(out, first);
    // Names compare exactly: another case is another name.
    out.fill(0x55);
    // The id holds 0x55 bytes before this call. The zero check that follows therefore proves that
    // a failed lookup writes the id instead of leaving it as it was.
    EXPECT_EQ(m_registry->Lookup(u"Viewer", &out), rc::NameNotFound);
    EXPECT_EQ(out, OrnConnectionId{}) << "an absent name gives an all-zero id";
}

TEST_F(NamedObjectRegistryTest, UnregisterOfAbsentNameWarns)
{
    IOrnNamedObjectService* service = m_registry->GetServiceInterface();
    const OrnConnectionId id{7};
    ASSERT_EQ(service->Register(u"a", &id), rc::Ok);
    EXPECT_EQ(service->Unregister(u"a"), rc::Ok);
    // Checked before the second removal, so the single record found later can only come from the
    // removal that failed.
    EXPECT_TRUE(m_logger.Records().empty());
    EXPECT_EQ(service->Unregister(u"a"), rc::NameNotFound);
    const auto records = m_logger.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, kOrnLogLevelWarning);
    ASSERT_EQ(records[0].texts.size(), 1u);
    EXPECT_EQ(records[0].texts[0], u"a");
}

TEST_F(NamedObjectRegistryTest, ForwardersReachThePeerWhetherOrNotTheNameIsRegistered)
{
    IOrnNamedObjectService* service = m_registry->GetServiceInterface();
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
    OrnMemoryStream blob(bytes, sizeof bytes);
    EXPECT_EQ(service->SubmitBlob(u"", &blob), rc::Ok) << "the empty name is forwarded too";
    EXPECT_EQ(m_peer.blobSizes, (std::vector<std::uint64_t>{5}));
    EXPECT_EQ(service->Notify(u"unknown"), rc::Ok);
    EXPECT_EQ(m_peer.notifies, 1);
    std::u16string reply;
    EXPECT_EQ(service->QueryTaskStatus(u"installer", u"task-1", &reply), rc::Ok);
    EXPECT_EQ(reply, u"done");
    EXPECT_EQ(m_peer.queries, (std::vector<std::u16string>{u"task-1"}));
    // None of these names was registered, yet forwarding must not warn about it as Unregister
    // does.
    EXPECT_TRUE(m_logger.Records().empty());
}

TEST_F(NamedObjectRegistryTest, PeerFailuresAreLoggedAndReturned)
{
    IOrnNamedObjectService* service = m_registry->GetServiceInterface();
    m_peer.answer = rc::ChannelClosed;
    std::u16string reply;
    EXPECT_EQ(service->Notify(u"n"), rc::ChannelClosed);
    EXPECT_EQ(service->QueryTaskStatus(u"n", u"t", &reply), rc::ChannelClosed);
    const auto records = m_logger.Records();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        EXPECT_EQ(r.level, kOrnLogLevelError);
        ASSERT_EQ(r.types.size(), 2u);
        // The second argument of each record carries the result, and it has to be the peer's own
        // code.
        EXPECT_EQ(r.types[1], kOrnLogArgResult);
        EXPECT_EQ(r.items[1].i32, rc::ChannelClosed);
    }
}

} // namespace
