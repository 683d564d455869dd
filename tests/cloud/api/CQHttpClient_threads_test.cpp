#include "cloud/api/CQHttpClient.h"

#include "tests/cloud/HttpClientTestBed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Cancel from another thread ends a send that waits for a slow answer well
// before the answer comes; the outputs stay as they were.
TEST_F(HttpClientTest, CancelEndsARunningSend)
{
    m_cloud.Queue(200, "late", 20000);
    std::uint16_t status = 7;
    OrnWideString reply = Wide(u"kept");
    OrnCode result = rc::Ok;
    std::chrono::steady_clock::duration took{};
    std::thread caller([&] {
        const auto start = std::chrono::steady_clock::now();
        const std::u16string url = Url(u"/qev/a1");
        result = m_client->Get(url.c_str(), u"QevAuth token=\"t\"", kJson, status, reply);
        took = std::chrono::steady_clock::now() - start;
    });
    m_cloud.WaitForRequests(1);
    const auto cancelAt = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client->Cancel(), rc::Ok);
    caller.join();
    EXPECT_EQ(result, netrc::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelAt, std::chrono::seconds(1));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(status, 7);
    EXPECT_EQ(Text(reply), u"kept");
    // The event stays set: nothing more leaves this client.
    const std::u16string url = Url(u"/qev/a1");
    EXPECT_EQ(m_client->Get(url.c_str(), nullptr, kJson, status, reply), netrc::Cancelled);
    EXPECT_EQ(m_cloud.Requests().size(), 1u);
}

} // namespace
