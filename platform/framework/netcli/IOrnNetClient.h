// The framework's network component "ornnetclia": one HTTPS exchange per
// request object. The cloud link's HTTP client is its only user; it creates
// the component through the object factory, then one request per exchange.
//
// Threads: a request object is used by one thread at a time; the cancel
// event handed to Send may be set from any thread and ends the running Send
// within about 50 ms. Every operation answers a result code; failures never
// throw. Transport failures answer the kNet* codes below.
//
// Safety: only https URLs are accepted, the peer's certificate and host name
// are always verified (against the CA file of the setting "HttpsCaFile" when
// it is set, else the system's store), redirects are not followed, proxies
// from the environment are not used, and a reply body above kNetMaxReplyBytes
// ends the exchange. Header values holding CR, LF or another control
// character are refused before anything is sent.
#pragma once

#include "platform/framework/base/IOrnFrameworkStream.h"
#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"
#include "platform/framework/OrnGuid.h"

#include <cstdint>
#include <string_view>

class OrnBasEvent;

constexpr OrnGuid kIidOrnNetClient = OrnGuidFromText("A606FD5D-14FA-B54F-9402-72C4287885BA");

// Header ids of SetHeader.
constexpr std::uint32_t kOrnHttpHeaderAccept = 20;
constexpr std::uint32_t kOrnHttpHeaderAuthorization = 24;

// Largest reply body the component receives.
constexpr std::uint64_t kNetMaxReplyBytes = 16u * 1024u * 1024u;

// Codes of the component.
namespace netrc {
constexpr FwCode ConnectFailed = orncode::NetConnectFailed;
constexpr FwCode ResolveFailed = orncode::NetResolveFailed;
constexpr FwCode TimedOut = orncode::NetTimedOut;
constexpr FwCode SendFailed = orncode::NetSendFailed;
constexpr FwCode ReceiveFailed = orncode::NetReceiveFailed;
constexpr FwCode TlsFailed = orncode::NetTlsFailed;
constexpr FwCode CertificateInvalid = orncode::NetCertificateInvalid;
constexpr FwCode ConnectionClosed = orncode::NetConnectionClosed;
// Outside the network-failure set: the caller's doing or a bad reply.
constexpr FwCode Cancelled = orncode::NetCancelled;
constexpr FwCode UrlRefused = orncode::NetUrlRefused;
constexpr FwCode ReplyTooLarge = orncode::NetReplyTooLarge;
constexpr FwCode TransferFailed = orncode::NetTransferFailed;
constexpr FwCode NoBodySource = orncode::NetNoBodySource;
} // namespace netrc

// Received body bytes.
class IOrnNetStream : public IFwRefCounted {
public:
    // origin 0: from the start, 1: from the position, 2: from the end.
    [[nodiscard]] virtual FwCode Seek(std::int64_t offset, std::uint32_t origin) = 0;
    [[nodiscard]] virtual FwCode GetSize(std::uint64_t* size) = 0;
    // Reads up to length bytes from the position; count may be absent.
    [[nodiscard]] virtual FwCode Read(void* buffer, std::uint64_t length, std::uint64_t* count) = 0;
};

class IOrnHttpResponse : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode GetStatusCode(std::uint16_t* status) = 0;
    // Borrowed: valid while the response lives; absent when none arrived.
    virtual IOrnNetStream* GetBody() = 0;
};

class IOrnHttpRequest : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode SetUrl(std::u16string_view url) = 0;
    [[nodiscard]] virtual FwCode SetMethod(std::u16string_view method) = 0;
    [[nodiscard]] virtual FwCode SetHeader(std::uint32_t headerId, std::u16string_view value) = 0;
    [[nodiscard]] virtual FwCode SetContentType(std::u16string_view value) = 0;
    [[nodiscard]] virtual FwCode SetContentLength(std::uint64_t length) = 0;
    // The body is read from the stream's current position during Send; the
    // stream must live until Send returns.
    [[nodiscard]] virtual FwCode SetBodySource(IOrnFrameworkStream* source) = 0;
    // Blocks until a response arrived, timeoutMs passed or cancel is set.
    [[nodiscard]] virtual FwCode Send(IOrnHttpResponse** response, std::uint32_t timeoutMs,
                                      OrnBasEvent* cancel) = 0;
};

class IOrnNetClient : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode CreateRequest(IOrnHttpRequest** request, std::uint32_t flags) = 0;
};

// Creation function of the built-in component (see OrnBasObjectFactory.h).
[[nodiscard]] FwCode OrnCreateNetClient(void** out);
