/*
 * Sends account requests to a server over HTTP and turns each answer into a result code and, where
 * one is wanted, a grant. The public operations differ in route, members and time limit; each goes
 * through Post, which builds a flat JSON body, makes the exchange and hands status and text to
 * ReadReply. A null grant marks a sign-out all the way down, which is why the other operations
 * refuse one before they call Post. The base URL, trimmed once in the constructor, is the state
 * these calls share.
 */
#include "platform/framework/base/OrnBaseAccountServerBackend.h"

#include "platform/framework/base/OrnBaseFlatJson.h"
#include "platform/framework/base/OrnBaseHexDigits.h"
#include "platform/framework/netcli/IOrnNetClient.h"
#include "platform/sys/OrnUtfCodec.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

namespace {

// Equal to the limit in OrnBaseAccountRecord::Save; raising it only here would accept grants that
// cannot be saved.
constexpr std::size_t kMaxSecretUnits = 4096;
// Codes of the account server itself, passed on as they come.
constexpr std::uint32_t kServerCodeFirst = 0xE001F900;
constexpr std::uint32_t kServerCodeLast = 0xE001F9FF;

// The request body as the network component reads it: a read-only stream
// over bytes the caller keeps alive for the exchange.
class BodyStream final : public IOrnFrameworkStream {
public:
    explicit BodyStream(const std::string& bytes) : m_bytes(bytes) {}
    void Release() override {}
    bool IsValid() override { return true; }
    bool SupportsRandomAccess() override { return false; }
    bool SupportsViews() override { return false; }
    std::int32_t ReadAt(std::int64_t, void*, std::uint64_t, std::uint64_t*) override { return fwrc::NotSupported; }
    // Hands out the next bytes and moves on. With 10 bytes and m_at at 8, a read of 4 yields 2,
    // and the next one yields 0 with Ok, which is how the end shows.
    std::int32_t Read(void* buffer, std::uint64_t length, std::uint64_t* read) override
    {
        if (buffer == nullptr && length != 0) {
            return fwrc::BadArgument;
        }
        // m_at grows only by n, so it never passes the size and the subtraction cannot wrap.
        const std::uint64_t n = std::min<std::uint64_t>(length, m_bytes.size() - m_at);
        if (n != 0) {
            std::memcpy(buffer, m_bytes.data() + m_at, n);
        }
        m_at += n;
        if (read != nullptr) {
            *read = n;
        }
        return fwrc::Ok;
    }
    std::int32_t WriteAt(std::int64_t, const void*, std::uint64_t, std::uint64_t*) override
    {
        return fwrc::NotSupported;
    }
    std::int32_t Write(const void*, std::uint64_t, std::uint64_t*) override { return fwrc::NotSupported; }
    std::int32_t Tell(std::int64_t* position) override
    {
        if (position == nullptr) {
            return fwrc::BadArgument;
        }
        *position = static_cast<std::int64_t>(m_at);
        return fwrc::Ok;
    }
    std::int32_t Seek(std::int64_t, std::uint32_t) override { return fwrc::NotSupported; }
    std::int32_t GetSize(std::uint64_t* size) override
    {
        if (size == nullptr) {
            return fwrc::BadArgument;
        }
        *size = m_bytes.size();
        return fwrc::Ok;
    }
    std::int32_t SetSize(std::uint64_t) override { return fwrc::NotSupported; }
    bool QueryState(std::uint32_t) override { return false; }
    std::int32_t SaveState(IOrnFrameworkStream*, IOrnFrameworkHandleMarshaler*, std::uint32_t) override
    {
        return fwrc::NotSupported;
    }
    std::int32_t LoadState(IOrnFrameworkStream*, IOrnFrameworkHandleMarshaler*, std::uint32_t) override
    {
        return fwrc::NotSupported;
    }
    std::int32_t MapView(std::int64_t, std::uint64_t, IOrnFrameworkStreamView**, bool) override
    {
        return fwrc::NotSupported;
    }

private:
    const std::string& m_bytes;
    std::size_t m_at = 0;
};

// Gives up one reference when the scope ends, on early returns too. In Post the response therefore
// goes before the request, and the request before the client. It must not be copied, as both
// copies would release the same reference.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held()
    {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// Takes "0x" and 8 hex digits, 10 characters in all, and leaves code alone on refusal.
// "0xE001F984" is passed on; "0xE0010002" lies below the server's range and is refused, so a reply
// cannot pose as a failure of another part.
bool ParseServerCode(const std::string& text, FwCode& code)
{
    if (text.size() != 10 || (text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0)) {
        return false;
    }
    std::uint32_t value = 0;
    if (!ornbase::ParseHexDigits(std::string_view(text).substr(2), value)) {
        return false;
    }
    if (value < kServerCodeFirst || value > kServerCodeLast) {
        return false;
    }
    code = fwrc::Hex(value);
    return true;
}

// A secret goes into header lines later: printable text of a bounded size.
bool SecretFits(const std::u16string& secret)
{
    return !secret.empty() && secret.size() <= kMaxSecretUnits &&
           std::none_of(secret.begin(), secret.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; });
}

} // namespace

OrnBaseAccountServerBackend::OrnBaseAccountServerBackend(std::u16string baseUrl) : m_baseUrl(std::move(baseUrl))
{
    // Post adds "/account/" itself, so "a//" is cut to "a" and gives "a/account/signin". A URL of
    // slashes alone ends up empty, which Post answers with UrlRefused.
    while (!m_baseUrl.empty() && m_baseUrl.back() == u'/') {
        m_baseUrl.pop_back();
    }
}

// Judges the status first, then the body. The grant is written only after the last check, so a
// failure leaves the caller's grant as it was.
FwCode OrnBaseAccountServerBackend::ReadReply(std::uint16_t status, std::string_view body, OrnBaseAccountGrant* grant)
{
    std::map<std::string, ornbase::FlatJsonValue> members;
    const bool parsed = !body.empty() && ornbase::FlatJsonParse(body, members) == fwrc::Ok;
    if (status < 200 || status > 299) {
        FwCode code = fwrc::BadData;
        const auto it = members.find("code");
        // A body that failed to parse may have left members behind, so parsed is tested before the
        // code is used.
        if (parsed && it != members.end() && it->second.kind == ornbase::FlatJsonValue::String &&
            ParseServerCode(it->second.text, code)) {
            return code;
        }
        return fwrc::BadData;
    }
    if (grant == nullptr) {
        return fwrc::Ok; // a sign-out: the body does not matter
    }
    if (!parsed) {
        return fwrc::BadData;
    }
    const auto credential = members.find("credential");
    const auto invitation = members.find("invitation");
    // Both sides are equal when the two members are both absent or both present; either way the
    // kind of grant would be unclear.
    if ((credential == members.end()) == (invitation == members.end())) {
        return fwrc::BadData; // exactly one of them
    }
    const auto& found = credential != members.end() ? credential->second : invitation->second;
    if (found.kind != ornbase::FlatJsonValue::String) {
        return fwrc::BadData;
    }
    std::u16string secret;
    if (!orn::utf::Utf8ToUtf16Strict(found.text, secret) || !SecretFits(secret)) {
        return fwrc::BadData;
    }
    grant->secret = std::move(secret);
    grant->invitation = invitation != members.end();
    return fwrc::Ok;
}

// Runs one whole exchange and returns the first failure met on the way. The timeout and the cancel
// event apply to Send alone.
FwCode OrnBaseAccountServerBackend::Post(std::string_view route, std::initializer_list<Member> members,
                                         std::uint32_t timeoutMs, OrnBasEvent* cancel,
                                         OrnBaseAccountGrant* grant)
{
    if (m_baseUrl.empty()) {
        return netrc::UrlRefused;
    }
    std::string body = "{";
    for (const Member& m : members) {
        std::string text;
        // A value that has no strict UTF-8 form ends the call here, before a client is made.
        if (!orn::utf::Utf16ToUtf8Strict(m.second, text)) {
            return fwrc::BadArgument;
        }
        // The opening brace counts as one character, so the first member gets no comma:
        // {"name":"a","password":"b"}.
        if (body.size() > 1) {
            body += ',';
        }
        ornbase::FlatJsonQuote(m.first, body);
        body += ':';
        ornbase::FlatJsonQuote(text, body);
    }
    body += '}';

    Held<IOrnNetClient> client;
    void* made = nullptr;
    if (FwCode rc = OrnCreateNetClient(&made); OrnFailed(rc)) {
        return rc;
    }
    client.p = static_cast<IOrnNetClient*>(made);
    Held<IOrnHttpRequest> request;
    if (FwCode rc = client.p->CreateRequest(&request.p, 0); OrnFailed(rc)) {
        return rc;
    }
    BodyStream source(body);
    const std::u16string url = m_baseUrl + u"/account/" + orn::utf::Utf8ToUtf16(route);
    FwCode rc = request.p->SetUrl(url);
    // Each setter runs only if the one before it succeeded; the check after the chain returns the
    // first failure.
    if (OrnSucceeded(rc)) {
        rc = request.p->SetMethod(u"POST");
    }
    if (OrnSucceeded(rc)) {
        rc = request.p->SetHeader(kOrnHttpHeaderAccept, u"application/json");
    }
    if (OrnSucceeded(rc)) {
        rc = request.p->SetContentType(u"application/json; charset=utf-8");
    }
    if (OrnSucceeded(rc)) {
        // The length is counted in UTF-8 bytes of the finished body, the same bytes the stream
        // delivers, so body must not change from here on.
        rc = request.p->SetContentLength(body.size());
    }
    if (OrnSucceeded(rc)) {
        rc = request.p->SetBodySource(&source);
    }
    if (OrnFailed(rc)) {
        return rc;
    }
    Held<IOrnHttpResponse> response;
    if (rc = request.p->Send(&response.p, timeoutMs, cancel); OrnFailed(rc)) {
        return rc;
    }
    std::uint16_t status = 0;
    if (rc = response.p->GetStatusCode(&status); OrnFailed(rc)) {
        return rc;
    }
    std::string reply;
    // Without a body the reply stays empty: enough for a sign-out with a 2xx status, BadData for a
    // call that wants a grant. The stream is used only while the response is held.
    if (IOrnNetStream* stream = response.p->GetBody(); stream != nullptr) {
        std::uint64_t size = 0;
        if (rc = stream->GetSize(&size); OrnFailed(rc)) {
            return rc;
        }
        // A reply of the protocol is small; a larger one is not one.
        if (size > ornbase::kFlatJsonMaxBytes) {
            return fwrc::BadData;
        }
        reply.resize(static_cast<std::size_t>(size));
        std::uint64_t read = 0;
        if (size != 0) {
            if (rc = stream->Seek(0, 0); OrnFailed(rc)) {
                return rc;
            }
            if (rc = stream->Read(reply.data(), size, &read); OrnFailed(rc)) {
                return rc;
            }
        }
        // Cuts the text to what was really read, so no zero bytes from the earlier resize reach
        // the parser.
        reply.resize(static_cast<std::size_t>(read));
    }
    return ReadReply(status, reply, grant);
}

FwCode OrnBaseAccountServerBackend::SignUp(std::u16string_view name, std::u16string_view password,
                                           std::u16string_view third, std::uint32_t timeoutMs,
                                           OrnBasEvent* cancel, OrnBaseAccountGrant* grant)
{
    // With a null grant ReadReply would report Ok for any 2xx status, and the new secret would be
    // lost unnoticed.
    if (grant == nullptr) {
        return fwrc::BadArgument;
    }
    return Post("signup", {{"name", name}, {"password", password}, {"third", third}}, timeoutMs, cancel,
                grant);
}

FwCode OrnBaseAccountServerBackend::SignIn(std::u16string_view name, std::u16string_view password,
                                           std::uint32_t timeoutMs, OrnBasEvent* cancel,
                                           OrnBaseAccountGrant* grant)
{
    if (grant == nullptr) {
        return fwrc::BadArgument;
    }
    // The reply may carry a credential or an invitation whatever the route; grant->invitation
    // tells the caller which one came.
    return Post("signin", {{"name", name}, {"password", password}}, timeoutMs, cancel, grant);
}

FwCode OrnBaseAccountServerBackend::Redeem(std::u16string_view token, std::uint32_t timeoutMs,
                                           OrnBasEvent* cancel, OrnBaseAccountGrant* grant)
{
    if (grant == nullptr) {
        return fwrc::BadArgument;
    }
    return Post("redeem", {{"token", token}}, timeoutMs, cancel, grant);
}

// Sends the secret back as "credential". The null grant makes any 2xx status a success, and the
// time limit is fixed here, not chosen by the caller.
FwCode OrnBaseAccountServerBackend::SignOut(std::u16string_view secret, OrnBasEvent* cancel)
{
    return Post("signout", {{"credential", secret}}, kSignOutTimeoutMs, cancel, nullptr);
}
