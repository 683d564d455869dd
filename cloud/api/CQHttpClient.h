// One synchronous HTTPS exchange per call for the cloud REST API client, on
// the network component "ornnetclia": the caller passes URL, Authorization
// value, Accept and Content-Type and the body text; the client hands back the
// HTTP status (not interpreted here) and the reply body as UTF-16 text.
//
// Owned by the cloud session, which serialises every exchange under its call
// lock. Cancel may come from any other thread while an exchange runs; it sets
// an event that ends the running and every later Send (nothing resets it).
//
// Failures: the component's code (logged at error level); a send that fails
// for lack of network, TLS or certificate trouble answers 0xE00100A9; a reply
// without a body stream 0xE0010045. The Authorization value never appears in
// a log record; request bodies are written at trace level only.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "cloud/api/CQHttpClientFactory.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/framework/netcli/IOrnNetClient.h"
#include "platform/sys/OrnBasEvent.h"

#include <cstdint>

class CQComponentLoader;
class OrnMemoryStream;
class OrnFrameworkStreamAdapter;

class CQHttpClient {
public:
    static constexpr std::uint32_t kTimeoutMs = 60000;

    CQHttpClient(CQComponentLoader* loader, OrnLogger* errorLogger, OrnLogger* traceLogger,
                 CQHttpClientFactory* factory);
    virtual ~CQHttpClient();
    CQHttpClient(const CQHttpClient&) = delete;
    CQHttpClient& operator=(const CQHttpClient&) = delete;

    [[nodiscard]] OrnCode Status() const { return m_status; }

    // Absent texts are null: no authorization sets no header; no accept or
    // content type hands an empty value on. status is written only on
    // success; body is replaced once the reply has been read.
    [[nodiscard]] virtual OrnCode Get(const char16_t* url, const char16_t* authorization,
                                      const char16_t* accept, std::uint16_t& status, OrnWideString& body);
    [[nodiscard]] virtual OrnCode Post(const char16_t* url, const char16_t* authorization,
                                       const char16_t* accept, const char16_t* contentType,
                                       const OrnWideString& requestBody, std::uint16_t& status,
                                       OrnWideString& body);
    [[nodiscard]] virtual OrnCode Put(const char16_t* url, const char16_t* authorization,
                                      const char16_t* accept, const char16_t* contentType,
                                      const OrnWideString& requestBody, std::uint16_t& status,
                                      OrnWideString& body);
    [[nodiscard]] virtual OrnCode Delete(const char16_t* url, const char16_t* authorization,
                                         const char16_t* accept, std::uint16_t& status, OrnWideString& body);
    [[nodiscard]] virtual OrnCode Cancel();

private:
    [[nodiscard]] OrnCode SendWithoutBody(const char16_t* method, const char16_t* url,
                                          const char16_t* authorization, const char16_t* accept,
                                          std::uint16_t& status, OrnWideString& body);
    [[nodiscard]] OrnCode SendWithBody(const char16_t* method, const char16_t* url,
                                       const char16_t* authorization, const char16_t* accept,
                                       const char16_t* contentType, const OrnWideString& requestBody,
                                       std::uint16_t& status, OrnWideString& body);
    [[nodiscard]] OrnCode PrepareRequest(IOrnHttpRequest*& request, const char16_t* method,
                                         const char16_t* url, const char16_t* authorization,
                                         const char16_t* accept);
    [[nodiscard]] OrnCode UploadBody(IOrnHttpRequest* request, const char16_t* contentType,
                                     const OrnWideString& body, OrnMemoryStream& memory,
                                     OrnFrameworkStreamAdapter& adapter);
    [[nodiscard]] OrnCode SendAndReceive(IOrnHttpRequest* request, std::uint16_t& status,
                                         OrnWideString& body);

    OrnCode m_status = rc::Ok;
    OrnBasEvent m_cancel;
    OrnLogger* m_errorLogger;
    OrnLogger* m_traceLogger;
    CQComponentLoader* m_loader = nullptr;
    IOrnNetClient* m_net = nullptr;
    CQHttpClientFactory* m_factory;
};

// The component's failure codes that mean "no answer from the network".
bool CQHttpIsNetworkFailure(OrnCode code);

// The reply bytes (read from their start) as text: UTF-8 lines joined with
// U+000A, without the line end after the last line.
[[nodiscard]] OrnCode CQDecodeReplyText(OrnMemoryStream& bytes, OrnWideString& body);

// The body text re-indented for a trace record; used for nothing else.
[[nodiscard]] OrnCode PrettyPrintJsonForLog(const OrnWideString& text, OrnWideString& out);
