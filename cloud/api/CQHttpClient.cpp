/*
 * Runs one HTTP exchange from the request to the decoded reply text. The four verbs end in
 * SendWithoutBody or SendWithBody, where PrepareRequest creates the request and sets its headers
 * and SendAndReceive sends it and reads the answer; UploadBody attaches a body in between. Those
 * two senders release the request, while the response stays inside SendAndReceive. Each exchange
 * hands the shared m_cancel event to its Send.
 */
#include "cloud/api/CQHttpClient.h"

#include "base/components/CQComponentLoader.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnFrameworkStreamAdapters.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnTextStream.h"
#include "cloud/CQCloudResult.h"
#include "platform/sys/OrnStringRef.h"

#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{6E0B4C2A-93D1-4F7E-8A55-1C7D20B9E341}";

namespace {

constexpr std::uint32_t kUtf8 = 4;
constexpr std::uint64_t kTextBuffer = 4096;

constexpr OrnGuid kIid = kIidOrnNetClient;
const ComponentDescriptor kNetClientDescriptor{u"Framework", u"1", u"ornnetclia", &kIid};

// Drops the reference and clears the pointer, so a second call or a pointer that was never filled
// does nothing.
template <class T>
void ReleaseInto(T*& p)
{
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

} // namespace

// Picks the codes that SendAndReceive folds into cloudrc::NetworkFailure. A component code not
// named here reaches the caller unchanged.
bool CQHttpIsNetworkFailure(OrnCode code)
{
    switch (code) {
    case orncode::NetConnectFailed:
    case orncode::NetResolveFailed:
    case orncode::NetTimedOut:
    case orncode::NetSendFailed:
    case orncode::NetReceiveFailed:
    case orncode::NetTlsFailed:
    case orncode::NetCertificateInvalid:
    case orncode::NetConnectionClosed:
    case orncode::NetFailure0042:
    case orncode::NetFailure004D:
    case orncode::NetFailure0052:
    case orncode::NetFailure0053:
        return true;
    default:
        return false;
    }
}

// Leaves its outcome in m_status. The loader is kept with a reference of its own; the loggers and
// the factory are borrowed and must outlive the client.
CQHttpClient::CQHttpClient(CQComponentLoader* loader, OrnLogger* errorLogger, OrnLogger* traceLogger,
                           CQHttpClientFactory* factory)
    : m_errorLogger(errorLogger), m_traceLogger(traceLogger), m_factory(factory)
{
    // With an argument missing m_net stays null, and PrepareRequest then refuses each exchange
    // before it touches m_factory.
    if (loader == nullptr || factory == nullptr) {
        m_status = rc::BadArgument;
        return;
    }
    loader->AddRef();
    m_loader = loader;
    void* object = nullptr;
    m_status = m_loader->CreateObject(kNetClientDescriptor, &object);
    if (OrnFailed(m_status)) {
        return;
    }
    m_net = static_cast<IOrnNetClient*>(object);
    // Manual reset keeps the event set after one wait has seen it, so a Cancel also reaches a
    // later Send; an auto-reset event would end only one.
    m_status = m_cancel.Create(OrnBasEvent::ManualReset, false);
}

CQHttpClient::~CQHttpClient()
{
    ReleaseInto(m_net);
    ReleaseInto(m_loader);
}

OrnCode CQHttpClient::Get(const char16_t* url, const char16_t* authorization, const char16_t* accept,
                          std::uint16_t& status, OrnWideString& body)
{
    return SendWithoutBody(u"GET", url, authorization, accept, status, body);
}

OrnCode CQHttpClient::Delete(const char16_t* url, const char16_t* authorization, const char16_t* accept,
                             std::uint16_t& status, OrnWideString& body)
{
    return SendWithoutBody(u"DELETE", url, authorization, accept, status, body);
}

OrnCode CQHttpClient::Post(const char16_t* url, const char16_t* authorization, const char16_t* accept,
                           const char16_t* contentType, const OrnWideString& requestBody, std::uint16_t& status,
                           OrnWideString& body)
{
    return SendWithBody(u"POST", url, authorization, accept, contentType, requestBody, status, body);
}

OrnCode CQHttpClient::Put(const char16_t* url, const char16_t* authorization, const char16_t* accept,
                          const char16_t* contentType, const OrnWideString& requestBody, std::uint16_t& status,
                          OrnWideString& body)
{
    return SendWithBody(u"PUT", url, authorization, accept, contentType, requestBody, status, body);
}

OrnCode CQHttpClient::Cancel()
{
    return m_cancel.Set();
}

// Runs Get and Delete. The request is released on failure too, since PrepareRequest may fail after
// creating it.
OrnCode CQHttpClient::SendWithoutBody(const char16_t* method, const char16_t* url, const char16_t* authorization,
                                      const char16_t* accept, std::uint16_t& status, OrnWideString& body)
{
    ORN_LOG_TRACE(m_traceLogger, method, OrnView(url));
    IOrnHttpRequest* request = nullptr;
    OrnCode result = PrepareRequest(request, method, url, authorization, accept);
    if (OrnSucceeded(result)) {
        result = SendAndReceive(request, status, body);
    }
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{result});
    }
    ReleaseInto(request);
    return result;
}

OrnCode CQHttpClient::SendWithBody(const char16_t* method, const char16_t* url, const char16_t* authorization,
                                   const char16_t* accept, const char16_t* contentType,
                                   const OrnWideString& requestBody, std::uint16_t& status, OrnWideString& body)
{
    // Formatting copies the whole body, so it is done only when tracing is on. If it fails, the
    // record is dropped and the request goes on.
    if (OrnLogEnabled(m_traceLogger, kOrnLogLevelTrace)) {
        OrnWideString pretty;
        if (OrnSucceeded(PrettyPrintJsonForLog(requestBody, pretty))) {
            ORN_LOG_TRACE(m_traceLogger, method, OrnView(url), OrnView(contentType), pretty.Data());
        }
    }
    IOrnHttpRequest* request = nullptr;
    // The request is given the address of adapter, and adapter that of memory. Both live here so
    // that they outlast the send, and request is released before they go out of scope.
    OrnMemoryStream memory;
    OrnFrameworkStreamAdapter adapter(&memory);
    OrnCode result = PrepareRequest(request, method, url, authorization, accept);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{result});
    } else {
        result = UploadBody(request, contentType, requestBody, memory, adapter);
        if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_errorLogger, OrnLogResult{result});
        } else {
            result = SendAndReceive(request, status, body);
            if (OrnFailed(result)) {
                ORN_LOG_INFO(m_errorLogger, OrnLogResult{result});
            }
        }
    }
    ReleaseInto(request);
    return result;
}

OrnCode CQHttpClient::PrepareRequest(IOrnHttpRequest*& request, const char16_t* method, const char16_t* url,
                                     const char16_t* authorization, const char16_t* accept)
{
    ReleaseInto(request);
    if (m_net == nullptr) {
        return rc::WrongState;
    }
    ORN_RETURN_IF_FAILED_LOG(m_errorLogger, m_net->CreateRequest(&request, 0));
    std::unique_ptr<IOrnSystemInfo> info;
    const OrnCode infoResult = m_factory->CreateSystemInfo(info);
    // The system query serves the log only: a failure is recorded and the request goes on.
    if (OrnFailed(infoResult) || !info) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{OrnFailed(infoResult) ? infoResult : rc::BadArgument});
    } else if (info->IsWindowsXP()) {
        ORN_LOG_INFO(m_errorLogger, u"Windows XP");
    } else {
        ORN_LOG_INFO(m_errorLogger, u"not Windows XP");
    }
    OrnCode result = request->SetUrl(OrnView(url));
    if (OrnSucceeded(result)) {
        result = request->SetMethod(OrnView(method));
    }
    if (OrnSucceeded(result) && authorization != nullptr) {
        result = request->SetHeader(kOrnHttpHeaderAuthorization, OrnView(authorization));
    }
    if (OrnSucceeded(result)) {
        result = request->SetHeader(kOrnHttpHeaderAccept, OrnView(accept));
    }
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{result});
    }
    return result;
}

OrnCode CQHttpClient::UploadBody(IOrnHttpRequest* request, const char16_t* contentType, const OrnWideString& body,
                                 OrnMemoryStream& memory, OrnFrameworkStreamAdapter& adapter)
{
    memory.Reset();
    {
        // The inner scope ends the text stream before memory is rewound and measured; bytes it
        // wrote later would be missing from the content length.
        OrnTextStream text(&memory, kUtf8, OrnNewlineCrLf, kTextBuffer);
        if (body.Length() > 0) {
            ORN_RETURN_IF_FAILED(text.Write(body.Data(), body.Length()));
        }
    }
    ORN_RETURN_IF_FAILED(memory.Seek(0, kOrnSeekBegin));
    ORN_RETURN_IF_FAILED_LOG(m_errorLogger, request->SetContentType(OrnView(contentType)));
    std::uint64_t size = 0;
    // The length counts encoded bytes, not body.Length(): u'é' is one UTF-16 unit but two bytes in
    // UTF-8.
    ORN_RETURN_IF_FAILED(memory.GetSize(&size));
    ORN_RETURN_IF_FAILED_LOG(m_errorLogger, request->SetContentLength(size));
    const OrnCode result = request->SetBodySource(&adapter);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{result});
    }
    return result;
}

// Reads and decodes the whole reply before it asks for the status code. status is assigned last,
// so a failure leaves the caller's value as it was, though body may already hold the new text when
// GetStatusCode fails.
OrnCode CQHttpClient::SendAndReceive(IOrnHttpRequest* request, std::uint16_t& status, OrnWideString& body)
{
    IOrnHttpResponse* response = nullptr;
    OrnCode result = request->Send(&response, kTimeoutMs, &m_cancel);
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{result});
        return CQHttpIsNetworkFailure(result) ? cloudrc::NetworkFailure : result;
    }
    IOrnNetStream* stream = response->GetBody();
    if (stream == nullptr) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{rc::BadData});
        response->Release();
        return rc::BadData;
    }
    OrnMemoryStream memory;
    std::uint64_t size = 0;
    result = stream->Seek(0, 0);
    if (OrnSucceeded(result)) {
        result = stream->GetSize(&size);
    }
    if (OrnSucceeded(result)) {
        // The buffer gets its full size first because Read writes straight to memory.Data(). An
        // empty reply skips the read and gives an empty text.
        result = memory.Prepare(size, size);
    }
    if (OrnSucceeded(result) && size > 0) {
        result = stream->Read(memory.Data(), size, nullptr);
    }
    if (OrnFailed(result)) {
        response->Release();
        return result;
    }
    result = CQDecodeReplyText(memory, body);
    if (OrnFailed(result)) {
        response->Release();
        return result;
    }
    std::uint16_t code = 0;
    result = response->GetStatusCode(&code);
    response->Release();
    if (OrnFailed(result)) {
        ORN_LOG_ERROR(m_errorLogger, OrnLogResult{result});
        return result;
    }
    status = code;
    ORN_LOG_TRACE(m_traceLogger, static_cast<std::uint32_t>(code), body.Length());
    return rc::Ok;
}

// Adds u'\n' after each line and cuts the last one off at the end: the lines "a" and "b" give
// "a\nb\n" and then "a\nb". The old text of body is gone even when decoding fails.
OrnCode CQDecodeReplyText(OrnMemoryStream& bytes, OrnWideString& body)
{
    OrnTextStream text(&bytes, kUtf8, OrnNewlineCrLf, kTextBuffer);
    body.Erase(0, OrnWideString::npos);
    OrnWideString line;
    // The first read that does not succeed ends the text; its code is no
    // failure of the exchange, except a shortage of memory, which would
    // leave the reply cut short.
    OrnCode read = rc::Ok;
    while (OrnSucceeded(read = text.ReadLine(line))) {
        OrnCode result = body.AppendRange(line.Data(), line.Data() + line.Length());
        if (OrnSucceeded(result)) {
            result = body.PushBack(u'\n');
        }
        if (OrnFailed(result)) {
            return result;
        }
    }
    if (read == rc::OutOfMemory) {
        return read;
    }
    // With no line read there is no trailing u'\n' to cut, and Length() - 1 would name no
    // position.
    if (!body.IsEmpty()) {
        body.Erase(body.Length() - 1, 1);
    }
    return rc::Ok;
}

// Walks from the end to the start, so an insertion shifts only text already handled. depth counts
// the open levels seen from the right. In {"a":[1,2]} a break goes before } at indent 0, before ]
// at 1, after the comma at 2 and before [ at 1.
OrnCode PrettyPrintJsonForLog(const OrnWideString& text, OrnWideString& out)
{
    OrnCode result = out.Assign(text);
    if (OrnFailed(result) || out.Length() < 2) {
        return result;
    }
    std::uint64_t depth = 0;
    auto insertBreak = [&out](std::uint64_t at, std::uint64_t indent) {
        // A newline and three spaces a level: indent 2 makes 7 characters.
        std::u16string piece(1 + indent * 3, u' ');
        piece[0] = u'\n';
        return out.InsertRange(at, piece.data(), piece.data() + piece.size());
    };
    // Ending at 1 leaves the first character without breaks and keeps the unsigned i from
    // wrapping.
    for (std::uint64_t i = out.Length() - 1; i >= 1 && OrnSucceeded(result); --i) {
        const char16_t c = out.Data()[i];
        if (c == u'}' || c == u']') {
            result = insertBreak(i, depth);
            ++depth;
        } else if (c == u',') {
            result = insertBreak(i + 1, depth);
        } else if (c == u'{' || c == u'[') {
            if (c == u'{') {
                // The break after the brace goes in first, at the inner depth; inserting before
                // the brace first would move it away from i.
                result = insertBreak(i + 1, depth);
            }
            // Surplus opening brackets would wrap the unsigned depth to a huge indent, so it stays
            // at 0.
            depth = depth > 0 ? depth - 1 : 0;
            if (OrnSucceeded(result)) {
                result = insertBreak(i, depth);
            }
        }
    }
    return result;
}
