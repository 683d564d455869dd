// The HTTP client over a fresh component loader, talking to the loopback
// test cloud on a scratch machine that trusts the run's authority.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/log/OrnLog.h"
#include "cloud/api/CQHttpClient.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>


// Gives each test a started server, then a component loader, then a client built on that loader
// with one log for errors and one for traces, plus helpers for wide strings and request URLs and a
// factory that cannot supply system information.
inline const char16_t* const kJson = u"application/vnd.orn.qev-v1.3+json; charset=utf-8";
inline const char16_t* const kPlain = u"text/vnd.orn.qev-v1.3+plain; charset=utf-8";

inline std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}

inline OrnWideString Wide(std::u16string_view s)
{
    OrnWideString w;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(w.AssignRange(s.data(), s.data() + s.size()), rc::Ok);
    return w;
}

class FailingSystemInfoFactory final : public CQHttpClientFactory {
public:
    OrnCode CreateSystemInfo(std::unique_ptr<IOrnSystemInfo>&) override { return rc::OutOfMemory; }
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_cloud.Start());
        ASSERT_EQ(CreateComponentLoader(&m_loader), rc::Ok);
        m_client = std::make_unique<CQHttpClient>(m_loader, &m_errors, &m_trace, &CQHttpClientFactory::Instance());
        ASSERT_EQ(m_client->Status(), rc::Ok);
    }
    void TearDown() override
    {
        // The client was given the loader's pointer, so it has to go before the loader is
        // released.
        m_client.reset();
        if (m_loader != nullptr) {
            m_loader->Release();
        }
    }
    std::u16string Url(std::u16string_view path) const { return m_cloud.BaseUrl() + std::u16string(path); }

    CloudMachine m_machine;
    TestCloud m_cloud;
    CapturingLogger m_errors{kOrnLogLevelInfo};
    CapturingLogger m_trace{kOrnLogLevelTrace};
    CQComponentLoader* m_loader = nullptr;
    std::unique_ptr<CQHttpClient> m_client;
};

