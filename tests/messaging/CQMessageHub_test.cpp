/*
 * Exercises the message hub against a recording fake sender. A name is registered with a
 * connection, and what is then posted, sent or called under that name is expected at the sender
 * together with that connection. The name "installer" is the exception: its posts go to subscribed
 * action handlers and not to the sender. Handler and Trigger log what the hub tells them, so a
 * test can compare the complete list of events. The fixture creates the hub before a test and
 * releases it afterwards; subscriptions are released first, at the end of the test that took them.
 */
#include "messaging/CQMessageHub.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/messaging/FakeBroadcastProxy.h"

namespace {

OrnStringRefBase<char16_t> Ref(const char16_t* text)
{
    return OrnStringRefBase<char16_t>::FromPointer(text, kOrnAllOnes);
}

struct Handler final : IQHubActionHandler {
    OrnCode OnInstallerMessage(OrnStringRefBase<char16_t> text) override
    {
        // The text is copied by the length in the reference, so the logged event stays valid after
        // the call and needs no terminator.
        events.push_back(u"installer:" + std::u16string(text.data, text.length));
        return rc::BadData; // ignored by the hub
    }
    OrnCode OnWake() override
    {
        events.push_back(u"wake");
        return rc::Ok;
    }
    OrnCode OnNotify() override
    {
        events.push_back(u"notify");
        return rc::Ok;
    }
    std::vector<std::u16string> events;
};

struct Trigger final : IQAppActionsTrigger {
    OrnCode TriggerAppActions(OrnStringRefBase<char16_t> name) override
    {
        names.emplace_back(name.data, name.length);
        return rc::BadData; // ignored by the hub
    }
    std::vector<std::u16string> names;
};

struct CQMessageHubTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(CQMessageHub::Create(&sender, nullptr, &hub), rc::Ok); }
    void TearDown() override { hub->Release(); }
    // TearDown releases the hub before the fixture's members are destroyed, so the sender outlives
    // the hub that uses it.
    FakeBroadcastProxy sender;
    CQMessageHub* hub = nullptr;
    // The two connections differ in Data1 alone, which is the field read back from the sender: 1
    // stands for a, 2 for b.
    GUID a{1, 0, 0, {}};
    GUID b{2, 0, 0, {}};
};

TEST_F(CQMessageHubTest, RegisteringTellsTheTriggersOnlyAboutNewNames)
{
    Trigger trigger;
    IQSubscription* handle = nullptr;
    ASSERT_EQ(hub->SubscribeActionsTrigger(&trigger, &handle), rc::Ok);
    ASSERT_EQ(hub->Register(Ref(u"app"), &a), rc::Ok);
    // A second registration of a known name succeeds, but the trigger must not hear the name
    // again, so its list keeps one entry.
    ASSERT_EQ(hub->Register(Ref(u"app"), &b), rc::Ok);
    EXPECT_EQ(trigger.names, std::vector<std::u16string>{u"app"});

    ASSERT_EQ(hub->Post(Ref(u"app"), Ref(u"hello")), rc::Ok);
    ASSERT_EQ(sender.calls.size(), 1u);
    EXPECT_EQ(sender.calls[0].op, "text");
    EXPECT_EQ(sender.calls[0].text, u"hello");
    EXPECT_EQ(sender.calls[0].connection.Data1, 2u) << "the second registration replaced the connection";
    handle->Release();
}

TEST_F(CQMessageHubTest, InstallerIsTheOneLocalName)
{
    Handler handler;
    // Unregistered "installer": refused before any handler is called.
    EXPECT_EQ(hub->Post(Ref(u"installer"), Ref(u"x")), rc::HubNameNotRegistered);

    ASSERT_EQ(hub->Register(Ref(u"installer"), &a), rc::Ok);
    EXPECT_EQ(hub->Post(Ref(u"installer"), Ref(u"x")), rc::Ok) << "no handler: nothing happens";
    IQSubscription* handle = nullptr;
    ASSERT_EQ(hub->SubscribeActionHandler(&handler, &handle), rc::Ok);
    EXPECT_EQ(hub->Post(Ref(u"installer"), Ref(u"run")), rc::Ok);
    EXPECT_EQ(hub->WakeActionHandlers(), rc::Ok);
    EXPECT_EQ(hub->NotifyActionHandlers(), rc::Ok);
    // The three callbacks write to one vector, so this also checks their order and that none of
    // them ran twice.
    EXPECT_EQ(handler.events, (std::vector<std::u16string>{u"installer:run", u"wake", u"notify"}));
    EXPECT_TRUE(sender.calls.empty()) << "posts to the installer never reach the channel";

    // The capitalised name is an ordinary one.
    EXPECT_EQ(hub->Post(Ref(u"Installer"), Ref(u"x")), rc::HubNameNotRegistered);
    ASSERT_EQ(hub->Register(Ref(u"Installer"), &b), rc::Ok);
    EXPECT_EQ(hub->Post(Ref(u"Installer"), Ref(u"x")), rc::Ok);
    ASSERT_EQ(sender.calls.size(), 1u);
    EXPECT_EQ(sender.calls[0].op, "text");
    handle->Release();
}

TEST_F(CQMessageHubTest, SendingOperationsNeedARegisteredName)
{
    // Pairs a sending method with the op string the fake records for it, so the same sequence of
    // refusal, success and sender failure runs for all four.
    const struct {
        const char* op;
        OrnCode (*call)(CQMessageHub&);
    } ops[] = {
        {"text", [](CQMessageHub& h) { return h.Post(Ref(u"n"), Ref(u"t")); }},
        {"request", [](CQMessageHub& h) { return h.Send(Ref(u"n"), Ref(u"t")); }},
        {"blob", [](CQMessageHub& h) { return h.SendBlob(Ref(u"n"), nullptr); }},
        {"pair", [](CQMessageHub& h) { return h.Call(Ref(u"n"), Ref(u"t"), nullptr, nullptr); }},
    };
    for (const auto& op : ops) {
        SCOPED_TRACE(op.op);
        // The sender is shared by the rows, so the calls of the previous row are dropped before
        // this row counts its own.
        sender.calls.clear();
        EXPECT_EQ(op.call(*hub), rc::HubNameNotRegistered);
        EXPECT_TRUE(sender.calls.empty());
        ASSERT_EQ(hub->Register(Ref(u"n"), &a), rc::Ok);
        EXPECT_EQ(op.call(*hub), rc::Ok);
        ASSERT_EQ(sender.calls.size(), 1u);
        EXPECT_EQ(sender.calls[0].op, op.op);
        EXPECT_EQ(sender.calls[0].connection.Data1, 1u);
        sender.result = rc::NotOpened;
        EXPECT_EQ(op.call(*hub), rc::NotOpened) << "sender failures pass through";
        sender.result = rc::Ok;
        // Leaves the name unregistered, so that the next row's first call is refused again and,
        // after the last row, the Unregister below finds nothing.
        ASSERT_EQ(hub->Unregister(Ref(u"n")), rc::Ok);
    }
    EXPECT_EQ(hub->Unregister(Ref(u"n")), rc::NameNotFound);
    // No name is registered at this point, yet the call succeeds: notifying the installer does not
    // go through the table of names.
    EXPECT_EQ(hub->NotifyInstaller(), rc::Ok);
    EXPECT_EQ(sender.calls.back().op, "peer200");
}

TEST(CQMessageHub, CreationNeedsASenderAndAFactory)
{
    CQMessageHub* hub = nullptr;
    EXPECT_EQ(CQMessageHub::Create(nullptr, nullptr, &hub), rc::BadArgument);
    EXPECT_EQ(hub, nullptr);
    FakeBroadcastProxy sender;
    // A sender is given here, with null for the other two arguments. The fixture shows that Create
    // accepts a null second argument, so the refusal belongs to this direct path. The out pointer
    // stays null.
    EXPECT_EQ(CQCreateComponent<CQMessageHub>(&hub, &sender, nullptr, nullptr), rc::BadArgument);
    EXPECT_EQ(hub, nullptr);
}

} // namespace
