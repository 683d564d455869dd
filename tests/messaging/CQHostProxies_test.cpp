/*
 * Runs the peer and broadcast proxies against one fake endpoint that records what is sent and
 * plays back prepared answers. A test fills endpoint->answers, calls a proxy, then checks the
 * returned code, the out texts and the entries in endpoint->sent. Prepared answers stay in force
 * until they are replaced, so one list can serve several calls.
 */
#include "messaging/CQHostProxies.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/streams/OrnMemoryStream.h"
#include "messaging/HostMessageIds.h"
#include "tests/messaging/FakeHostEndpoint.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// EXPECT_EQ records a failure without leaving the function, so a record that does not serialise
// still yields whatever is in out, and the test goes on to compare that.
Bytes Blob(CQMsgPayload& record)
{
    std::vector<std::uint8_t> out;
    EXPECT_EQ(OrnSerializeToBlob(record, out), rc::Ok);
    return out;
}

Bytes TextBlob(const std::u16string& text)
{
    CQMsgPayloadString record;
    EXPECT_EQ(record.text.AssignRange(text.data(), text.data() + text.size()), rc::Ok);
    return Blob(record);
}

Bytes PairBlob(const std::u16string& a, const std::u16string& b)
{
    CQMsgPayloadStringPair record;
    EXPECT_EQ(record.first.AssignRange(a.data(), a.data() + a.size()), rc::Ok);
    EXPECT_EQ(record.second.AssignRange(b.data(), b.data() + b.size()), rc::Ok);
    return Blob(record);
}

// Serves both as a prepared reply and as the expected payload of calls without arguments. The raw
// blob rows below start with the same four bytes.
const Bytes kEmptyBlob = {1, 0, 0, 0};

class TextOut final : public IOrnString {
public:
    void DoNothing() override {}
    const char16_t* GetData() override { return text.c_str(); }
    std::uint64_t GetLength() override { return text.size(); }
    std::int32_t Assign(const char16_t* t, std::uint64_t n) override
    {
        text.assign(t, n);
        return rc::Ok;
    }
    // The marker lets a test tell an out text that was never assigned from one that was assigned
    // an empty text.
    std::u16string text = u"unchanged";
};

struct CQHostProxiesTest : ::testing::Test {
    void TearDown() override
    {
        peer->Release();
        broadcast->Release();
        endpoint->Release();
    }
    // Members are initialised in declaration order, so the endpoint has to stay above the two
    // proxies whose constructors take it.
    FakeHostEndpoint* endpoint = new FakeHostEndpoint;
    CQHostPeerProxy* peer = new CQHostPeerProxy(endpoint, nullptr);
    CQHostBroadcastProxy* broadcast = new CQHostBroadcastProxy(endpoint, nullptr);
    GUID connection{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
};

// Every operation sends the message of its row: id, target, kind and times.
TEST_F(CQHostProxiesTest, MessagesOfEachOperation)
{
    endpoint->answers = {{0, kEmptyBlob}};
    OrnMemoryStream blob;
    ASSERT_EQ(blob.Write("abc", 3, nullptr), rc::Ok);
    ASSERT_EQ(blob.Seek(0, kOrnSeekBegin), rc::Ok);

    ASSERT_EQ(peer->GetServiceInterface()->NotifyPeer(), rc::Ok);
    ASSERT_EQ(peer->GetServiceInterface()->SubmitBlob(&blob), rc::Ok);
    endpoint->answers = {{0, TextBlob(u"done")}};
    std::u16string status;
    ASSERT_EQ(peer->GetServiceInterface()->QueryTaskStatus(u"task", &status), rc::Ok);
    EXPECT_EQ(status, u"done");
    // Both blob operations take their bytes from this one stream, so it is put back to the start
    // before its second use; row 11101 expects the full "abc" again.
    ASSERT_EQ(blob.Seek(0, kOrnSeekBegin), rc::Ok);
    IQHostBroadcastProxy* b = broadcast->GetServiceInterface();
    ASSERT_EQ(b->BroadcastBlob(&blob, &connection), rc::Ok);
    ASSERT_EQ(b->BroadcastText({u"hi", 2}, &connection), rc::Ok);
    endpoint->answers = {{0, kEmptyBlob}};
    ASSERT_EQ(b->RequestText({u"hi", 2}, &connection), rc::Ok);
    endpoint->answers = {{0, PairBlob(u"x", u"y")}};
    TextOut first, second;
    ASSERT_EQ(b->RequestStringPair({u"name", 4}, {u"text", 4}, &first, &second, &connection), rc::Ok);
    EXPECT_EQ(first.text, u"x");
    EXPECT_EQ(second.text, u"y");
    ASSERT_EQ(b->NotifyPeer200(), rc::Ok);

    // The rows follow the order of the calls above, because sent[i] is compared with expected[i].
    // A call added in between needs its row at the same place.
    const struct {
        std::uint32_t id, target;
        bool request;
        std::uint32_t timeout;
        bool withConnection;
        Bytes payload;
    } expected[] = {
        {11301, 100, false, 5000, false, kEmptyBlob},
        {12301, 100, true, 4000, false, {1, 0, 0, 0, 'a', 'b', 'c'}},
        {12302, 100, true, 60000, false, TextBlob(u"task")},
        {11101, 0, false, 5000, true, {1, 0, 0, 0, 'a', 'b', 'c'}},
        {11102, 0, false, 5000, true, TextBlob(u"hi")},
        {12101, 0, true, 5000, true, TextBlob(u"hi")},
        {12102, 0, true, 5000, true, PairBlob(u"name", u"text")},
        {11103, 200, false, 5000, false, kEmptyBlob},
    };
    // This has to be an ASSERT: with fewer sends than rows the loop would index past the end of
    // sent.
    ASSERT_EQ(endpoint->sent.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& s = endpoint->sent[i];
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(s.id, e.id);
        EXPECT_EQ(s.target, e.target);
        EXPECT_EQ(s.request, e.request);
        EXPECT_EQ(s.timeout, e.timeout);
        EXPECT_EQ(s.options, 0u);
        EXPECT_EQ(s.sendTimeout, 5000u);
        // Compares addresses, not GUID values: the proxy has to hand on the caller's own pointer,
        // and a null one where the operation takes no connection.
        EXPECT_EQ(s.connection, e.withConnection ? &connection : nullptr);
        EXPECT_EQ(s.payload, e.payload);
    }
}

TEST_F(CQHostProxiesTest, ReplyRules)
{
    // A negative answer is returned and the out text stays.
    endpoint->answers = {{static_cast<std::uint32_t>(rc::Absent), TextBlob(u"ignored")}};
    std::u16string status = u"unchanged";
    EXPECT_EQ(peer->QueryTaskStatus(u"t", &status), rc::Absent);
    EXPECT_EQ(status, u"unchanged");

    // Exactly one answering side is required, even when both succeed.
    endpoint->answers = {{0, kEmptyBlob}, {0, kEmptyBlob}};
    EXPECT_EQ(broadcast->RequestText({u"x", 1}, &connection), rc::ExpectedOneReply);
    endpoint->answers = {};
    EXPECT_EQ(broadcast->RequestText({u"x", 1}, &connection), rc::ExpectedOneReply);
    TextOut first, second;
    EXPECT_EQ(broadcast->RequestStringPair({u"a", 1}, {u"b", 1}, &first, &second, &connection),
              rc::ExpectedOneReply);
    EXPECT_EQ(first.text, u"unchanged");

    // The one answer's own result is the result.
    endpoint->answers = {{static_cast<std::uint32_t>(rc::ShortRead), kEmptyBlob}};
    EXPECT_EQ(broadcast->RequestText({u"x", 1}, &connection), rc::ShortRead);

    // The peer's answers to a submitted blob are not looked at...
    endpoint->answers = {{static_cast<std::uint32_t>(rc::BadData), kEmptyBlob}, {0, kEmptyBlob}};
    EXPECT_EQ(peer->SubmitBlob(nullptr), rc::Ok);
    // ...but a reply that does not decode is a failure.
    endpoint->answers = {{0, {2, 0, 0, 0}}};
    // The reply's result is 0 and its bytes differ from kEmptyBlob only in the first one, so it is
    // the decoding that fails here.
    EXPECT_EQ(peer->SubmitBlob(nullptr), rc::BadData);
    EXPECT_EQ(broadcast->RequestText({u"x", 1}, &connection), rc::BadData);

    // Endpoint failures pass through.
    endpoint->sendResult = rc::NotOpened;
    EXPECT_EQ(peer->NotifyPeer(), rc::NotOpened);
}

TEST_F(CQHostProxiesTest, AbsentTextSendsTheEmptyText)
{
    // A null pointer outweighs the length: five characters are announced, yet the payload equals
    // that of an empty text.
    ASSERT_EQ(broadcast->BroadcastText({nullptr, 5}, &connection), rc::Ok);
    // With kOrnAllOnes as the length the text runs to its terminating zero, which is not part of
    // the payload: ten characters are sent.
    ASSERT_EQ(broadcast->BroadcastText({u"zero-ended", kOrnAllOnes}, &connection), rc::Ok);
    ASSERT_EQ(endpoint->sent.size(), 2u);
    EXPECT_EQ(endpoint->sent[0].payload, TextBlob(u""));
    EXPECT_EQ(endpoint->sent[1].payload, TextBlob(u"zero-ended"));
}

} // namespace
