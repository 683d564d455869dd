#include "cloud/session/CQCloudCredentialStore.h"

#include "base/log/OrnLog.h"
#include "cloud/api/CQCloudApiClient.h"
#include "tests/cloud/TestCloud.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ToolRunner.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

std::u16string Text(const OrnWideString& s)
{
    return std::u16string(s.Data(), s.Length());
}

// The beta switch: only the one-character text "1" under Software\Orn\Setup.
TEST(CloudCredentialStore, BetaOnlyForExactlyOne)
{
    const struct {
        std::optional<std::u16string> beta; // none: no Setup key at all
        bool expected;
    } cases[] = {
        {std::nullopt, false}, {u"1", true}, {u"1 ", false}, {u"10", false}, {u"true", false}, {u"", false},
    };
    for (const auto& c : cases) {
        CloudMachine machine;
        if (c.beta) {
            OrnBasWinRegistryHandle setup(HKEY_LOCAL_MACHINE);
            ASSERT_EQ(setup.OpenOrCreateKey(u"Software\\Orn\\Setup"), 0);
            ASSERT_EQ(setup.SetStringValue(*c.beta, u"beta", false), 0);
        }
        CQCloudCredentialStore store(nullptr);
        ASSERT_EQ(store.Status(), rc::Ok);
        EXPECT_EQ(store.IsBeta(), c.expected) << (c.beta ? std::string(c.beta->begin(), c.beta->end()) : "none");
    }
}

// The URL getters: an override is used unchanged, else the built-in origin.
TEST(CloudCredentialStore, UrlsFromOverridesOrBuiltIn)
{
    CloudMachine machine;
    CQCloudCredentialStore store(nullptr);
    OrnWideString url;
    ASSERT_EQ(store.GetProductionUrl(url), rc::Ok);
    EXPECT_EQ(Text(url), CQCloudApiClient::ProductionBaseUrl());
    ASSERT_EQ(store.GetBetaUrl(url), rc::Ok);
    EXPECT_EQ(Text(url), CQCloudApiClient::BetaBaseUrl());
    EXPECT_NE(CQCloudApiClient::BetaBaseUrl(), CQCloudApiClient::ProductionBaseUrl());

    CQConfigStorage config;
    const std::u16string mine = u"https://127.0.0.1:4443/api";
    ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(u"CCUrl"), {mine.data(), mine.size()}), rc::Ok);
    ASSERT_EQ(store.GetProductionUrl(url), rc::Ok);
    EXPECT_EQ(Text(url), mine);
}

// An override is taken only as an absolute https URL; anything else would
// carry the tokens past the certificate check, so the built-in URL applies
// and a warning names the value (never its text).
TEST(CloudCredentialStore, UrlOverridesMustBeAbsoluteHttps)
{
    const struct {
        std::u16string url;
        bool accepted;
    } cases[] = {
        {u"https://127.0.0.1:4443", true},   {u"HTTPS://api.example.test/v1", true},
        {u"http://127.0.0.1:4443", false},    {u"ftp://api.example.test", false},
        {u"https://", false},                 {u"https:///path", false},
        {u"//api.example.test", false},       {u"api.example.test", false},
        {u"https://a b.test", false},         {u"https://@evil.test", false},
        {u"https://x.test\\y", false},        {u"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
        CloudMachine machine;
        CapturingLogger log{kOrnLogLevelTrace};
        CQCloudCredentialStore store(&log);
        CQConfigStorage config;
        for (const char16_t* name : {u"CCUrl", u"CCUrlBeta"}) {
            ASSERT_EQ(config.SetString(OrnWideStringRef::FromCString(name), {c.url.data(), c.url.size()}), rc::Ok);
        }
        OrnWideString production;
        OrnWideString beta;
        ASSERT_EQ(store.GetProductionUrl(production), rc::Ok);
        ASSERT_EQ(store.GetBetaUrl(beta), rc::Ok);
        EXPECT_EQ(Text(production), c.accepted ? c.url : CQCloudApiClient::ProductionBaseUrl());
        EXPECT_EQ(Text(beta), c.accepted ? c.url : CQCloudApiClient::BetaBaseUrl());
        int refusals = 0;
        for (const auto& r : log.Records()) {
            for (const std::u16string& t : r.texts) {
                refusals += r.level == kOrnLogLevelWarning && t == u"not an absolute https URL: the built-in URL applies";
                EXPECT_NE(t, c.url) << "an override's text reached the log";
            }
        }
        EXPECT_EQ(refusals, c.accepted ? 0 : 2);
    }
}

// The beta switch is read from the machine hive on every call: a value
// changed behind the module's back with sqlite3 switches the endpoint.
TEST(CloudCredentialStore, BetaValueWrittenWithSqliteSwitchesEndpoint)
{
    CloudMachine machine;
    OrnBasWinRegistryHandle setup(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(setup.OpenOrCreateKey(u"Software\\Orn\\Setup"), 0);
    ASSERT_EQ(setup.SetStringValue(u"0", u"beta", false), 0);
    CQCloudCredentialStore store(nullptr);
    EXPECT_FALSE(store.IsBeta());
    const std::string db = machine.Root() + "/registry/machine.db";
    ASSERT_EQ(RunTool("sqlite3 '" + db + "' \"UPDATE vals SET data = '1' WHERE name = 'BETA'\"").exitCode, 0);
    EXPECT_TRUE(store.IsBeta());
    ASSERT_EQ(RunTool("sqlite3 '" + db + "' \"UPDATE vals SET data = '1 ' WHERE name = 'beta'\"").exitCode, 0);
    EXPECT_FALSE(store.IsBeta());
}

// Ids and tokens round-trip through the configuration storage; a missing one
// fails with the storage's code and a warning that names it, never a value.
TEST(CloudCredentialStore, ValuesRoundTripAndMissingOnesFail)
{
    CloudMachine machine;
    CapturingLogger log(kOrnLogLevelTrace);
    CQCloudCredentialStore store(&log);
    OrnWideString value;
    const OrnCode missing = store.GetUserToken(value);
    EXPECT_TRUE(OrnFailed(missing));
    bool warned = false;
    for (const auto& r : log.Records()) {
        if (r.level == kOrnLogLevelWarning) {
            warned = warned || (!r.texts.empty() && r.texts[0] == u"CCUserToken");
        }
    }
    EXPECT_TRUE(warned);

    OrnWideString secret;
    const std::u16string token = u"tok-SECRET";
    ASSERT_EQ(secret.AssignRange(token.data(), token.data() + token.size()), rc::Ok);
    ASSERT_EQ(store.SetUserToken(secret), rc::Ok);
    ASSERT_EQ(store.SetAdminToken(secret), rc::Ok);
    ASSERT_EQ(store.GetUserToken(value), rc::Ok);
    EXPECT_EQ(Text(value), token);
    EXPECT_TRUE(OrnFailed(store.GetDeviceId(value)));
    for (const auto& r : log.Records()) {
        for (const auto& t : r.texts) {
            EXPECT_EQ(t.find(u"SECRET"), std::u16string::npos);
        }
    }
}

} // namespace
