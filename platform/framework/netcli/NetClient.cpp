// "ornnetclia" over libcurl: one easy handle per Send, driven through a
// multi handle so that the cancel event is looked at every 50 ms.
#include "platform/framework/netcli/IOrnNetClient.h"
#include "platform/machine/Settings.h"
#include "platform/sys/OrnBasEvent.h"
#include "platform/sys/OrnUtfCodec.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// Longest sleep between two looks at the cancel event in Send; a larger value makes cancelling
// slower, a smaller one wakes the thread more often.
constexpr int kCancelPollMs = 50;

// Runs libcurl's process-wide setup once, even when several threads send their first request
// together. The outcome is kept, so after a failed setup later calls answer false without trying
// again.
bool GlobalInit()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

// A value may go into a header line only when it cannot end that line.
bool HeaderSafe(const std::string& value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        // The cast keeps UTF-8 bytes from 0x80 up out of the control range: 0xC3 is compared as
        // 195 and passes, where a signed char would be -61 and count as below 0x20. Tab (0x09) is
        // refused too.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Folds libcurl's results into the component's codes. A CA file that cannot be loaded counts as
// TlsFailed, as it is a local set-up fault, while CertificateInvalid is kept for a peer whose
// proof was rejected. Results not listed become TransferFailed.
FwCode MapCurlCode(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return netrc::ConnectFailed;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return netrc::ResolveFailed;
    case CURLE_OPERATION_TIMEDOUT:
        return netrc::TimedOut;
    case CURLE_SEND_ERROR:
        return netrc::SendFailed;
    case CURLE_RECV_ERROR:
        return netrc::ReceiveFailed;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return netrc::TlsFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return netrc::CertificateInvalid;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return netrc::ConnectionClosed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return netrc::UrlRefused;
    // A write error arises when OnReplyBytes takes fewer bytes than offered, which it does at the
    // size limit; the other code is libcurl's own check against CURLOPT_MAXFILESIZE_LARGE.
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
        return netrc::ReplyTooLarge;
    default:
        return netrc::TransferFailed;
    }
}

// Reply body held wholly in memory with one read position. With 10 bytes, Seek(-4, 2) sets the
// position to 6; a Read of 8 then yields 4 bytes and leaves it at 10.
class NetBodyStream final : public FwRefCounted<IOrnNetStream> {
public:
    explicit NetBodyStream(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    FwCode Seek(std::int64_t offset, std::uint32_t origin) override
    {
        std::int64_t base = 0;
        if (origin == 1) {
            base = static_cast<std::int64_t>(m_position);
        } else if (origin == 2) {
            base = static_cast<std::int64_t>(m_bytes.size());
        } else if (origin != 0) {
            return fwrc::BadArgument;
        }
        const std::int64_t target = base + offset;
        // A target before the start is refused and the old position stays. A target past the end
        // is accepted; Read then reports 0 bytes with Ok.
        if (target < 0) {
            return fwrc::BadArgument;
        }
        m_position = static_cast<std::uint64_t>(target);
        return fwrc::Ok;
    }
    FwCode GetSize(std::uint64_t* size) override
    {
        if (size == nullptr) {
            return fwrc::BadArgument;
        }
        *size = m_bytes.size();
        return fwrc::Ok;
    }
    FwCode Read(void* buffer, std::uint64_t length, std::uint64_t* count) override
    {
        if (buffer == nullptr && length > 0) {
            return fwrc::BadArgument;
        }
        // The comparison comes first because the sizes are unsigned: subtracting a position beyond
        // the end would wrap to a huge count.
        const std::uint64_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        const std::uint64_t n = std::min(left, length);
        // Skipped for zero bytes, since a null buffer is allowed with length 0 and an empty vector
        // may have no storage.
        if (n > 0) {
            std::memcpy(buffer, m_bytes.data() + m_position, n);
        }
        m_position += n;
        if (count != nullptr) {
            *count = n;
        }
        return fwrc::Ok;
    }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_position = 0;
};

// Owns the body stream: it takes over the reference the stream was created with and gives it back
// in the destructor. GetBody adds no reference, so a caller that keeps the stream longer must take
// its own.
class NetResponse final : public FwRefCounted<IOrnHttpResponse> {
public:
    NetResponse(std::uint16_t status, NetBodyStream* body) : m_status(status), m_body(body) {}
    ~NetResponse() override { m_body->Release(); }

    FwCode GetStatusCode(std::uint16_t* status) override
    {
        if (status == nullptr) {
            return fwrc::BadArgument;
        }
        *status = m_status;
        return fwrc::Ok;
    }
    IOrnNetStream* GetBody() override { return m_body; }

private:
    std::uint16_t m_status;
    NetBodyStream* m_body;
};

// What the write callback collects during one Send. It must outlive the transfer, because libcurl
// holds its address as the callback's user pointer.
struct Transfer {
    std::vector<std::uint8_t> reply;
    bool tooLarge = false;
};

// libcurl's write callback, run inside curl_multi_perform on the thread that called Send. It may
// run many times for one reply, so the limit is checked against the running total.
std::size_t OnReplyBytes(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // A reply of exactly 16777216 bytes still passes; one byte more sets tooLarge. Returning 0 for
    // a non-empty block makes libcurl stop with a write error, which Send turns into
    // ReplyTooLarge.
    if (transfer->reply.size() + n > kNetMaxReplyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->reply.insert(transfer->reply.end(), data, data + n);
    return n;
}

// Collects the settings of an exchange; nothing touches the network before Send. Settings stay
// after Send, but the body source is not rewound, so a repeated Send with a body goes on reading
// where the last one stopped.
class NetRequest final : public FwRefCounted<IOrnHttpRequest> {
public:
    FwCode SetUrl(std::u16string_view url) override
    {
        std::string text;
        // The text is checked before m_url is assigned, so a refused URL leaves the earlier one in
        // place.
        if (!orn::utf::Utf16ToUtf8Strict(url, text) || !HeaderSafe(text)) {
            return fwrc::BadData;
        }
        // https only: nothing of the cloud link ever travels in the clear.
        if (text.size() < 9 || text.compare(0, 8, "https://") != 0) {
            return netrc::UrlRefused;
        }
        m_url = std::move(text);
        return fwrc::Ok;
    }
    FwCode SetMethod(std::u16string_view method) override
    {
        // The match is exact and case-sensitive, so "get" is refused. Send relies on this closed
        // set: whatever is not GET or DELETE is sent there as a POST or PUT.
        if (method == u"GET" || method == u"POST" || method == u"PUT" || method == u"DELETE") {
            m_method = orn::utf::Utf16ToUtf8(method);
            return fwrc::Ok;
        }
        return fwrc::BadArgument;
    }
    FwCode SetHeader(std::uint32_t headerId, std::u16string_view value) override
    {
        const char* name = nullptr;
        if (headerId == kOrnHttpHeaderAccept) {
            name = "Accept";
        } else if (headerId == kOrnHttpHeaderAuthorization) {
            name = "Authorization";
        } else {
            return fwrc::NotSupported;
        }
        return SetNamed(name, value);
    }
    FwCode SetContentType(std::u16string_view value) override { return SetNamed("Content-Type", value); }
    FwCode SetContentLength(std::uint64_t length) override
    {
        // This is the number of bytes ReadBody takes from the source. The length sent to the
        // server comes from the body actually read.
        m_contentLength = length;
        m_hasContentLength = true;
        return fwrc::Ok;
    }
    FwCode SetBodySource(IOrnFrameworkStream* source) override
    {
        if (source == nullptr) {
            return fwrc::BadArgument;
        }
        // No reference is taken here; the pointer is borrowed from the caller.
        m_source = source;
        return fwrc::Ok;
    }
    FwCode Send(IOrnHttpResponse** response, std::uint32_t timeoutMs, OrnBasEvent* cancel) override;

private:
    // Shared by the header setters. Setting a name again replaces its value, so one header never
    // goes out twice; a refused value leaves the previous one untouched.
    FwCode SetNamed(const char* name, std::u16string_view value)
    {
        std::string text;
        if (!orn::utf::Utf16ToUtf8Strict(value, text) || !HeaderSafe(text)) {
            return fwrc::BadData;
        }
        for (auto& h : m_headers) {
            if (h.first == name) {
                h.second = std::move(text);
                return fwrc::Ok;
            }
        }
        m_headers.emplace_back(name, std::move(text));
        return fwrc::Ok;
    }
    FwCode ReadBody(std::string& body);
    // A zero wait tests the event without blocking, and the result 0 means it is set. Without an
    // event the exchange cannot be cancelled.
    static bool Cancelled(OrnBasEvent* cancel) { return cancel != nullptr && cancel->Wait(0) == 0; }

    std::string m_url;
    std::string m_method = "GET";
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::uint64_t m_contentLength = 0;
    bool m_hasContentLength = false;
    IOrnFrameworkStream* m_source = nullptr;
};

// Gathers the announced number of bytes into memory before a connection is made, so a failing
// source is reported without the server having seen a partial request. Without a length, or with
// length 0, no source is needed and the body stays empty.
FwCode NetRequest::ReadBody(std::string& body)
{
    if (!m_hasContentLength || m_contentLength == 0) {
        return fwrc::Ok;
    }
    if (m_source == nullptr) {
        return netrc::NoBodySource;
    }
    // Request bodies share the limit for replies. The check stands before the resize so that an
    // oversized length does not cause the allocation.
    if (m_contentLength > kNetMaxReplyBytes) {
        return fwrc::LimitExceeded;
    }
    body.resize(m_contentLength);
    std::uint64_t done = 0;
    // The source may deliver less than asked. For 10 announced bytes, a read of 6 makes done 6,
    // the next call asks for 4, and the loop ends at 10. A read of 0 has to fail, or the loop
    // would never end.
    while (done < m_contentLength) {
        std::uint64_t n = 0;
        const FwCode r = m_source->Read(body.data() + done, m_contentLength - done, &n);
        if (OrnFailed(r)) {
            return r;
        }
        if (n == 0) {
            // The source holds fewer bytes than the length announced.
            return fwrc::BadData;
        }
        done += n;
    }
    return fwrc::Ok;
}

// Runs one whole exchange on handles of its own. An HTTP error status is not a failure here: a 404
// answers Ok with a response holding 404, and failure codes mean that no usable reply arrived. The
// out pointer is cleared first, so it is null after a later failure.
FwCode NetRequest::Send(IOrnHttpResponse** response, std::uint32_t timeoutMs, OrnBasEvent* cancel)
{
    if (response == nullptr) {
        return fwrc::BadArgument;
    }
    *response = nullptr;
    if (m_url.empty()) {
        return netrc::UrlRefused;
    }
    if (!GlobalInit()) {
        return netrc::TransferFailed;
    }
    if (Cancelled(cancel)) {
        return netrc::Cancelled;
    }
    std::string body;
    if (FwCode r = ReadBody(body); OrnFailed(r)) {
        return r;
    }

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    Transfer transfer;
    FwCode result = fwrc::Ok;
    // On failure curl_slist_append returns null and leaves the old list intact, so headers is
    // replaced just on success; otherwise the list could no longer be freed.
    auto add = [&headers](const std::string& line) {
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (next == nullptr) {
            return false;
        }
        headers = next;
        return true;
    };
    // From here ok carries the first failure along: the && chains skip further appends, and
    // control still reaches the shared cleanup at the end.
    bool ok = easy != nullptr && multi != nullptr;
    for (const auto& h : m_headers) {
        // "Name;" sends the header with an empty value.
        ok = ok && add(h.second.empty() ? h.first + ";" : h.first + ": " + h.second);
    }
    // No interim 100 reply: the body goes at once.
    ok = ok && add("Expect:");
    if (!ok) {
        result = fwrc::OutOfMemory;
    } else {
        const std::string caFile = machine::Settings::GetString("HttpsCaFile", "");
        curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // A redirect is handed to the caller as it came, for example as status 302, so the
        // Authorization header is not carried to another address.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        // The value 2 demands that the certificate matches the host name of the URL; VERIFYPEER
        // alone would accept a valid certificate of another host.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        // Keeps libcurl from using signals for its time-outs, which would disturb a process with
        // several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        // The limit covers the whole transfer, from name lookup to the last body byte. libcurl
        // takes 0 as no limit.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
        // libcurl does not copy this list, so it is freed after the handle has left the multi
        // handle.
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnReplyBytes);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        // Ends the exchange early when the server announces too large a body; OnReplyBytes also
        // covers replies that come without a length.
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kNetMaxReplyBytes));
        if (m_method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (m_method == "DELETE") {
            // Replaces just the method word of a request that carries no body.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        } else {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // The size must be set before COPYPOSTFIELDS, which copies that many bytes at once.
            // Without it libcurl would measure the text up to the first zero byte and cut binary
            // bodies short.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
            if (m_method == "PUT") {
                // PUT travels as a POST with another method word, so both share the in-memory
                // body.
                curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "PUT");
            }
        }
        curl_multi_add_handle(multi, easy);
        int running = 1;
        CURLcode done = CURLE_OK;
        // One round moves the transfer on, collects its result, looks at the cancel event and then
        // sleeps. The result is checked before the event, so an exchange that has already finished
        // is not reported as cancelled.
        while (true) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                // Stands for a failure of the multi handle itself; MapCurlCode turns it into
                // TransferFailed.
                done = CURLE_FAILED_INIT;
                break;
            }
            int left = 0;
            bool finished = false;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) {
                    // The result is copied out at once, because the message belongs to the multi
                    // handle and does not survive removal of the easy handle.
                    done = msg->data.result;
                    finished = true;
                }
            }
            if (finished || running == 0) {
                break;
            }
            if (Cancelled(cancel)) {
                result = netrc::Cancelled;
                break;
            }
            // Returns early on socket activity, so the 50 ms bound the delay in seeing a cancel
            // and do not slow the transfer.
            curl_multi_poll(multi, nullptr, 0, kCancelPollMs, nullptr);
        }
        // A cancel has already set result and must not be overwritten. tooLarge is asked first
        // because it names the cause more exactly than libcurl's code.
        if (result == fwrc::Ok && done != CURLE_OK) {
            result = transfer.tooLarge ? netrc::ReplyTooLarge : MapCurlCode(done);
        }
        long status = 0;
        if (result == fwrc::Ok) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // Also catches a transfer that ended without a status line, where libcurl reports 0.
            // The range makes the later narrowing to 16 bits lossless.
            if (status < 100 || status > 999) {
                result = netrc::ReceiveFailed;
            }
        }
        // The handle must leave the multi handle before either is cleaned up; each way out of the
        // loop passes here.
        curl_multi_remove_handle(multi, easy);
        if (result == fwrc::Ok) {
            auto* stream = new (std::nothrow) NetBodyStream(std::move(transfer.reply));
            auto* reply = stream != nullptr ? new (std::nothrow) NetResponse(static_cast<std::uint16_t>(status), stream)
                                            : nullptr;
            // If just the response could not be allocated, the stream still has its creation
            // reference and must be released here; otherwise the response owns it.
            if (reply == nullptr) {
                if (stream != nullptr) {
                    stream->Release();
                }
                result = fwrc::OutOfMemory;
            } else {
                *response = reply;
            }
        }
    }
    // Reached on success and failure alike. The list may still be null, which curl_slist_free_all
    // accepts.
    curl_slist_free_all(headers);
    if (multi != nullptr) {
        curl_multi_cleanup(multi);
    }
    if (easy != nullptr) {
        curl_easy_cleanup(easy);
    }
    return result;
}

// Holds no state, so requests made from one client are independent of each other. The flags
// argument is ignored.
class NetClient final : public FwRefCounted<IOrnNetClient> {
public:
    FwCode CreateRequest(IOrnHttpRequest** request, std::uint32_t) override
    {
        if (request == nullptr) {
            return fwrc::BadArgument;
        }
        *request = new (std::nothrow) NetRequest();
        return *request != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
    }
};

} // namespace

FwCode OrnCreateNetClient(void** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    // The pointer is converted to the interface before it is stored as void*, so the caller must
    // cast it back to IOrnNetClient and to no other type.
    IOrnNetClient* client = new (std::nothrow) NetClient();
    *out = client;
    return client != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
}
