/*
 * Routes numbered messages to the subscribers of their id. Both entry points replace a null sender
 * or payload by an empty value and switch on the id; the cases come from macro tables, and each
 * fixes the record types and the interface method. Notify and Answer then follow the same path:
 * decode the payload, take a subscriber snapshot, call each entry, release the snapshot. Answer
 * also collects encoded replies and keeps its own failures apart from handler results, so that
 * Handle can settle the final result word.
 */
#include "messaging/CQHostMessageRouter.h"

#include "base/log/OrnLog.h"

#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{C81F4E09-7A36-4B2D-9E58-13D6F0A2B7C4}";

template <class Payload, class Call>
void CQHostMessageRouter::Notify(std::uint32_t id, const GUID& sender, const ornmsg::ConstBytes& bytes,
                                 Call call)
{
    // The payload is decoded once, before subscribers are looked up: a malformed one reaches no
    // listener, and all listeners are handed the same record.
    Payload record;
    OrnCode code = OrnDeserializeFromBlob(record, bytes.data, bytes.size);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return;
    }
    IQSubscriptionSnapshot* snapshot = nullptr;
    code = m_subscribers->GetNotificationSubscribers(id, &snapshot);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return;
    }
    for (const OrnU64Pair& pair : snapshot->GetPairs()) {
        // The first half of a pair is the listener's address as an integer. The cast adjusts
        // nothing, so the stored value must come from a pointer to exactly this interface type.
        auto* listener = reinterpret_cast<IQHostNotificationListener*>(pair.first);
        const OrnCode result = call(*listener, record, sender);
        if (result == rc::NotImplemented) {
            ORN_LOG_ERROR(m_logger, id);
        } else if (OrnFailed(result)) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{result});
        }
    }
    snapshot->Release();
}

template <class Request, class Reply, class Call>
OrnCode CQHostMessageRouter::Answer(std::uint32_t id, const GUID& sender, const ornmsg::ConstBytes& bytes,
                                    std::uint32_t* result, ByteVector* reply, Call call)
{
    Request request;
    OrnCode code = OrnDeserializeFromBlob(request, bytes.data, bytes.size);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    IQSubscriptionSnapshot* snapshot = nullptr;
    code = m_subscribers->GetRequestHandlers(id, &snapshot);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
        return code;
    }
    if (snapshot->GetPairs().IsEmpty()) {
        // Nobody serves the id any more (its component stopped, or is
        // stopping): the request is not handled, which is no success.
        snapshot->Release();
        ORN_LOG_ERROR(m_logger, id);
        return rc::NotImplemented;
    }
    // From here code tracks only encoding and appending; a handler's own result goes to *result
    // alone. If one handler fails and the next returns rc::Ok, the word ends as rc::Ok and Answer
    // still succeeds.
    code = rc::Ok;
    for (const OrnU64Pair& pair : snapshot->GetPairs()) {
        auto* handler = reinterpret_cast<IQHostRequestHandler*>(pair.first);
        Reply answer;
        const OrnCode handled = call(*handler, request, sender, answer);
        *result = static_cast<std::uint32_t>(handled);
        if (handled == rc::NotImplemented) {
            ORN_LOG_ERROR(m_logger, id);
        }
        // Every handler's reply record is encoded, also one that failed.
        std::vector<std::uint8_t> blob;
        code = OrnSerializeToBlob(answer, blob);
        // Blobs are appended in snapshot order with no separator added here: replies of 10 and 6
        // bytes extend the buffer by 16. With a null reply the answer is still encoded, then
        // dropped.
        if (OrnSucceeded(code) && reply != nullptr) {
            code = reply->InsertRange(reply->end(), blob.data(), blob.data() + blob.size());
        }
        // Leaves by break, not return, so that the snapshot is still released. Later handlers are
        // not called, and blobs appended earlier stay in reply.
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, id, OrnLogResult{code});
            break;
        }
    }
    snapshot->Release();
    return code;
}

void CQHostMessageRouter::OnMessage(std::uint32_t id, const GUID* sender, const ornmsg::ConstBytes* bytes)
{
    ORN_LOG_INFO(m_logger, id);
    const GUID from = sender != nullptr ? *sender : GUID{};
    const ornmsg::ConstBytes payload = bytes != nullptr ? *bytes : ornmsg::ConstBytes{};
    switch (id) {
// Each table row becomes one case whose lambda binds the row's method to its payload type, so
// Notify needs no knowledge of either.
#define QEV_ROUTE_NOTIFICATION(number, method, Payload)                                                      \
    case number:                                                                                             \
        Notify<Payload>(                                                                                     \
            id, from, payload,                                                                               \
            [](IQHostNotificationListener& l, const Payload& r, const GUID& s) { return l.method(r, s); });  \
        break;
        QEV_HOST_NOTIFICATIONS(QEV_ROUTE_NOTIFICATION)
#undef QEV_ROUTE_NOTIFICATION
    default:
        ORN_LOG_ERROR(m_logger, id);
        return;
    }
    ORN_LOG_INFO(m_logger, id);
}

void CQHostMessageRouter::Handle(std::uint32_t id, const GUID* sender, const ornmsg::ConstBytes* bytes,
                                 std::uint32_t* result, ByteVector* reply)
{
    ORN_LOG_INFO(m_logger, id);
    const GUID from = sender != nullptr ? *sender : GUID{};
    const ornmsg::ConstBytes payload = bytes != nullptr ? *bytes : ornmsg::ConstBytes{};
    // Gives Answer a word to write to when the caller passes no result pointer.
    std::uint32_t ignored = 0;
    std::uint32_t* word = result != nullptr ? result : &ignored;
    OrnCode code = rc::Ok;
    switch (id) {
#define QEV_ROUTE_REQUEST(number, method, Request, Reply)                                                    \
    case number:                                                                                             \
        code = Answer<Request, Reply>(id, from, payload, word, reply,                                        \
                                      [](IQHostRequestHandler& h, const Request& q, const GUID& s,           \
                                         Reply& r) { return h.method(q, s, r); });                           \
        break;
        QEV_HOST_REQUESTS(QEV_ROUTE_REQUEST)
#undef QEV_ROUTE_REQUEST
    default:
        ORN_LOG_ERROR(m_logger, id);
        code = rc::BadArgument;
        break;
    }
    // Only a routing failure replaces the word: an unknown id, a bad payload, no handler or a
    // failed encoding. A failure returned by a handler is already in the word and arrives here
    // with a successful code.
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, *word);
        *word = static_cast<std::uint32_t>(code);
    }
    ORN_LOG_INFO(m_logger, id);
}
