/*
 * Exercises CQHttpClient by sending real requests to a scripted TestCloud server and comparing
 * what the caller gets with what the server recorded. Tests built on HttpClientTest share m_cloud,
 * m_client and the capturing loggers m_errors and m_trace. An answer must be queued before the
 * request that is to consume it, while Requests() and Records() are read after the call. Where
 * outputs matter, status and reply start with marker values, so an untouched output can be told
 * from a written one. Separate tests cover the failure code check, construction without a loader
 * and the JSON layout for logs.
 */
#include "cloud/api/CQHttpClient.h"

#include "base/components/CQComponentLoader.h"
#include "base/log/OrnLog.h"
#include "cloud/CQCloudResult.h"
#include "tests/cloud/HttpClientTestBed.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {
// Every status is handed back with result 0 and the body as sent; the
// client interprets nothing.
TEST_F(HttpClientTest, AnyStatusIsHandedBackWithItsBody)
{
    for (int status : {200, 201, 204, 401, 404, 410, 500, 502}) {
        // HTTP allows no body with 204, so that round expects an empty reply; the others carry
        // their own number, such as {"status":404}.
        const std::string body = status == 204 ? "" : "{\"status\":" + std::to_string(status) + "}";
        m_cloud.Queue(status, body);
        std::uint16_t got = 0;
        // The old text matters most for 204: the reply must become empty, not merely stay as it
        // was.
        OrnWideString reply = Wide(u"stale");
        const std::u16string url = Url(u"/qev/a1");
        ASSERT_EQ(m_client->Get(url.c_str(), u"QevAuth token=\"t\"", kJson, got, reply), rc::Ok) << status;
        EXPECT_EQ(got, status);
        EXPECT_EQ(Text(reply), std::u16string(body.begin(), body.end())) << status;
    }
}

// Reply bodies are read line by line and joined with U+000A; the last line
// end goes; UTF-8 becomes UTF-16.
TEST_F(HttpClientTest, ReplyBodiesDecodeLineByLine)
{
    // Bare LF and CR LF both end a line, and only the final line end is dropped. In the fourth
    // case the empty line between "two" and "four" survives as two line feeds in a row.
    const struct {
        std::string wire;
        std::u16string text;
    } cases[] = {
        {"a\r\nb\r\n", u"a\nb"},
        {"abc", u"abc"},
        {"", u""},
        {"one\ntwo\r\n\r\nfour", u"one\ntwo\n\nfour"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac", u"gr\u00fc\u00df \u20ac"},
    };
    for (const auto& c : cases) {
        m_cloud.Queue(200, c.wire);
        std::uint16_t status = 0;
        OrnWideString reply;
        const std::u16string url = Url(u"/qev/a1");
        ASSERT_EQ(m_client->Get(url.c_str(), u"QevAuth token=\"t\"", kJson, status, reply), rc::Ok);
        EXPECT_EQ(Text(reply), c.text) << c.wire;
    }
}

// Request bodies leave as UTF-8 without a byte-order mark, every line feed
// as CR LF, with a Content-Length that counts the bytes sent.
TEST_F(HttpClientTest, RequestBodiesLeaveAsUtf8WithCrLfAndExactLength)
{
    // Holds a two-byte character, a three-byte character and one bare line feed, so a length
    // counted in UTF-16 units would come out wrong.
    const OrnWideString body = Wide(u"{\"name\":\"K\u00f6nig \u20ac\",\n\"n\":1}");
    std::uint16_t status = 0;
    OrnWideString reply;
    const std::u16string url = Url(u"/qev/a1/device/d1");
    ASSERT_EQ(m_client->Put(url.c_str(), u"QevAuth token=\"t\"", kPlain, kJson, body, status, reply), rc::Ok);
    // Nothing was queued here; the server answers such a request with 200 by itself.
    EXPECT_EQ(status, 200);
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const CloudRequest& r = requests[0];
    EXPECT_EQ(r.route, "UpdateDevice");
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.body, "{\"name\":\"K\xc3\xb6nig \xe2\x82\xac\",\r\n\"n\":1}");
    // The 25 UTF-16 units grow by one byte for the o-umlaut, two for the euro sign and one for the
    // added CR, which makes 29.
    EXPECT_EQ(r.contentLength, std::to_string(r.body.size()));
    EXPECT_EQ(r.json, "{\"name\":\"K\xc3\xb6nig \xe2\x82\xac\",\"n\":1}");
}

// No authorization sets no header; no accept hands on an empty one.
TEST_F(HttpClientTest, AbsentHeadersFollowTheirRules)
{
    std::uint16_t status = 0;
    OrnWideString reply;
    const std::u16string url = Url(u"/qev/a1");
    ASSERT_EQ(m_client->Get(url.c_str(), nullptr, nullptr, status, reply), rc::Ok);
    const OrnWideString empty;
    ASSERT_EQ(m_client->Post(url.c_str(), nullptr, nullptr, nullptr, empty, status, reply), rc::Ok);
    const auto requests = m_cloud.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const CloudRequest& r : requests) {
        // kAbsent tells a header that was not sent from one sent with an empty value, which is
        // what the accept check expects.
        EXPECT_EQ(r.authorization, TestCloud::kAbsent);
        EXPECT_EQ(r.accept, "");
    }
    EXPECT_EQ(requests[1].contentType, "");
    // A POST with an empty body still has to announce its length.
    EXPECT_EQ(requests[1].contentLength, "0");
}

// A header value that could end its line is refused before anything leaves.
TEST_F(HttpClientTest, HeaderValuesWithLineBreaksAreRefused)
{
    const std::u16string url = Url(u"/qev/a1");
    // The last value has no line break at all: other control characters must be refused too.
    for (const char16_t* auth : {u"QevAuth token=\"a\r\nX-Evil: 1\"", u"QevAuth token=\"a\nb\"",
                                 u"QevAuth token=\"a\x01\""}) {
        std::uint16_t status = 7;
        OrnWideString reply = Wide(u"kept");
        EXPECT_EQ(m_client->Get(url.c_str(), auth, kJson, status, reply), rc::BadData);
        EXPECT_EQ(status, 7);
        EXPECT_EQ(Text(reply), u"kept");
    }
    // The return code alone would not prove that the refusal came before the network was used.
    EXPECT_TRUE(m_cloud.Requests().empty());
}

// Failures without an answer: status and body stay as they were; network,
// TLS and certificate trouble all read as a network failure, a refused URL
// keeps its own code.
TEST_F(HttpClientTest, FailuresWithoutAnswerLeaveOutputsAlone)
{
    TestCloud foreign;
    ASSERT_TRUE(foreign.Start(true));
    TestCloud gone;
    ASSERT_TRUE(gone.Start());
    // The address is taken while the server still runs; after Stop() it points at a port where
    // connecting fails.
    const std::u16string goneUrl = gone.BaseUrl() + u"/qev/a1";
    gone.Stop();
    // Only the first case below goes to m_cloud, so that request is the one that meets the dropped
    // connection.
    m_cloud.Queue(200, "-", 0, true);
    const struct {
        std::u16string url;
        OrnCode expected;
    } cases[] = {
        {Url(u"/qev/a1"), cloudrc::NetworkFailure},       // connection dropped without answer
        {foreign.BaseUrl() + u"/qev/a1", cloudrc::NetworkFailure}, // certificate of another CA
        {goneUrl, cloudrc::NetworkFailure},               // nobody listens
        {u"http://127.0.0.1:" + std::u16string(u"1") + u"/qev/a1", netrc::UrlRefused},
    };
    for (const auto& c : cases) {
        std::uint16_t status = 7;
        OrnWideString reply = Wide(u"kept");
        EXPECT_EQ(m_client->Get(c.url.c_str(), u"QevAuth token=\"t\"", kJson, status, reply), c.expected);
        EXPECT_EQ(status, 7);
        EXPECT_EQ(Text(reply), u"kept");
    }
    // The certificate has to be rejected during the TLS handshake, before the request and its
    // Authorization value are sent.
    EXPECT_TRUE(foreign.Requests().empty());
}

// Replies are capped: one byte above the cap ends the exchange with its own
// code; a large reply below it arrives whole.
TEST_F(HttpClientTest, RepliesAboveTheCapAreRefused)
{
    const std::u16string url = Url(u"/qev/a1");
    m_cloud.QueueLarge(200, kNetMaxReplyBytes + 1);
    std::uint16_t status = 7;
    OrnWideString reply = Wide(u"kept");
    EXPECT_EQ(m_client->Get(url.c_str(), u"QevAuth token=\"t\"", kJson, status, reply), netrc::ReplyTooLarge);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(Text(reply), u"kept");
    // Goes through the same client, so a refused oversized reply must not spoil the next exchange.
    // The 1048576 bytes are expected to arrive as as many UTF-16 units.
    m_cloud.QueueLarge(200, 1 << 20);
    ASSERT_EQ(m_client->Get(url.c_str(), u"QevAuth token=\"t\"", kJson, status, reply), rc::Ok);
    EXPECT_EQ(reply.Length(), 1u << 20);
}

TEST(HttpClientNetworkCodes, TheTwelveCodesAndNoOther)
{
    const std::uint32_t network[] = {0xE0060023, 0xE0060033, 0xE0060035, 0xE0060036, 0xE006003A, 0xE006003B,
                                     0xE006003C, 0xE0060040, 0xE0060042, 0xE006004D, 0xE0060052, 0xE0060053};
    for (std::uint32_t code : network) {
        EXPECT_TRUE(CQHttpIsNetworkFailure(OrnCodeFromHex(code))) << std::hex << code;
    }
    // Near misses show that the match is exact and not a range: two codes sit directly beside the
    // listed 0xE0060023, one more shares its upper half, one has a different upper half, and the
    // last is zero.
    for (std::uint32_t code : {0xE0060022u, 0xE0060024u, 0xE0060064u, 0xE0010045u, 0u}) {
        EXPECT_FALSE(CQHttpIsNetworkFailure(OrnCodeFromHex(code))) << std::hex << code;
    }
}

// The system-information query only feeds a log record.
TEST_F(HttpClientTest, FailingSystemInfoDoesNotFailTheRequest)
{
    // The client receives the factory's address, so the factory is declared first and is destroyed
    // last.
    FailingSystemInfoFactory factory;
    CQHttpClient client(m_loader, &m_errors, &m_trace, &factory);
    ASSERT_EQ(client.Status(), rc::Ok);
    std::uint16_t status = 0;
    OrnWideString reply;
    const std::u16string url = Url(u"/qev/a1");
    EXPECT_EQ(client.Get(url.c_str(), u"QevAuth token=\"t\"", kJson, status, reply), rc::Ok);
    EXPECT_EQ(status, 200);
    bool logged = false;
    // Other records may be present, so all are searched for an error whose first argument is the
    // result code. The empty() test must stay ahead of items[0].
    for (const auto& r : m_errors.Records()) {
        logged = logged || (r.level == kOrnLogLevelError && !r.items.empty() &&
                            r.items[0].type == kOrnLogArgResult && r.items[0].i32 == rc::OutOfMemory);
    }
    EXPECT_TRUE(logged);
}

// A constructor has no return value, so a failed setup shows up in Status(), which callers have to
// check before sending requests.
TEST(HttpClientConstruction, WithoutLoaderTheStatusSaysSo)
{
    CQHttpClient client(nullptr, nullptr, nullptr, &CQHttpClientFactory::Instance());
    EXPECT_EQ(client.Status(), rc::BadArgument);
}

// Traces hold method, URL and body, never the Authorization value; the
// error logger below trace level never sees the body.
TEST_F(HttpClientTest, TracesNeverHoldTheAuthorizationValue)
{
    const OrnWideString body = Wide(u"{\"a\":[1,2]}");
    std::uint16_t status = 0;
    OrnWideString reply;
    const std::u16string url = Url(u"/qev/a1/device/d1");
    ASSERT_EQ(m_client->Put(url.c_str(), u"QevAuth token=\"SECRET-TOKEN-1\"", kPlain, kJson, body, status, reply),
              rc::Ok);
    // A second request with a different token covers GET as well as PUT; the search below uses the
    // part both tokens share.
    const std::u16string getUrl = Url(u"/qev/a1");
    ASSERT_EQ(m_client->Get(getUrl.c_str(), u"QevAuth token=\"SECRET-TOKEN-2\"", kJson, status, reply), rc::Ok);
    bool sawUrl = false;
    bool sawBody = false;
    for (auto* logger : {&m_trace, &m_errors}) {
        for (const auto& r : logger->Records()) {
            for (const auto& t : r.texts) {
                EXPECT_EQ(t.find(u"SECRET-TOKEN"), std::u16string::npos);
                sawUrl = sawUrl || t == url;
                // Looks for the key alone because line breaks added for the log, as
                // PrettyPrintJsonForLog does, would defeat a search for the whole body.
                if (t.find(u"\"a\"") != std::u16string::npos) {
                    sawBody = true;
                    EXPECT_EQ(r.level, kOrnLogLevelTrace);
                }
            }
        }
    }
    // Without these two checks the test would also pass if nothing had been logged.
    EXPECT_TRUE(sawUrl);
    EXPECT_TRUE(sawBody);
}

// curl, pointed at the same authority, gets the very answer the client got.
TEST_F(HttpClientTest, CurlGetsTheSameAnswers)
{
    const std::string body = "{\"id\":\"x\"}\r\nsecond line";
    for (int status : {200, 404}) {
        // Queued twice because each request uses up one answer: the first goes to the client, the
        // second to curl.
        m_cloud.Queue(status, body);
        m_cloud.Queue(status, body);
        std::uint16_t got = 0;
        OrnWideString reply;
        const std::u16string url = Url(u"/qev/a1");
        ASSERT_EQ(m_client->Get(url.c_str(), u"QevAuth token=\"t\"", kJson, got, reply), rc::Ok);
        const std::string narrowUrl(url.begin(), url.end());
        // The -w option appends a line feed and the status code to the body. Without -f, curl
        // exits with 0 even for 404, so the exit code check holds in both rounds.
        const ToolResult curl =
            RunTool("curl -s --cacert '" + TestCloudCertificates::Get().Cert("trusted") +
                    "' -H 'Authorization: QevAuth token=\"t\"' -H 'Accept: application/vnd.orn.qev-v1.3+json; "
                    "charset=utf-8' -w '\\n%{http_code}' '" +
                    narrowUrl + "'");
        ASSERT_EQ(curl.exitCode, 0);
        const std::string out(curl.out.begin(), curl.out.end());
        // The body has a line feed of its own, so the search runs from the end to find the one
        // added by -w. For 404 the text after the cut is "404" and the text before it is the
        // untouched body.
        const std::size_t cut = out.rfind('\n');
        EXPECT_EQ(out.substr(cut + 1), std::to_string(got));
        EXPECT_EQ(out.substr(0, cut), body);
        // curl shows the raw CR LF, while the client hands back the same body with a single line
        // feed.
        EXPECT_EQ(Text(reply), u"{\"id\":\"x\"}\nsecond line");
    }
}

TEST(PrettyPrintJsonForLog, BreaksAtStructureFromTheBack)
{
    // A break goes after a comma and before a closing bracket, but none after an opening one. So
    // [1,2] becomes three lines, with the 2 indented by three spaces and the bracket back at the
    // margin; a lone opening brace stays unchanged.
    const struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"", u""},
        {u"{", u"{"},
        {u"{\"a\":1}", u"{\"a\":1\n}"},
        {u"[1,2]", u"[1,\n   2\n]"},
    };
    for (const auto& c : cases) {
        OrnWideString out;
        ASSERT_EQ(PrettyPrintJsonForLog(Wide(c.in), out), rc::Ok);
        EXPECT_EQ(Text(out), c.out) << std::string(c.in.begin(), c.in.end());
    }
}

} // namespace
