/*
 * Implements the typed senders on top of the message sink's send and broadcast calls. Each method
 * builds a message on the stack, fills its payload from the arguments, sends it and folds every
 * step into one code. Requests then decode the raw replies that the call left in the message;
 * where a single answer is needed, DecodeOneReply enforces it before the first entry is read.
 * Notifications end with the send.
 */
#include "messaging/CQHostProxies.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnStreamCopy.h"
#include "messaging/CQHostMessages.h"
#include "messaging/HostMessageIds.h"

static constexpr char16_t kOrnLogFileId[] = u"{A4C2E816-3B7D-4F05-8E91-6D0B2C7A5F33}";

namespace {

// The values are timeout, options and send timeout, in that order. The three sets differ only in
// the first: 5000 by default, 4000 for the blob request and 60000 for the task status query.
constexpr QevMessageTimes kDefaultTimes{5000, 0, 5000};
constexpr QevMessageTimes kSubmitTimes{4000, 0, 5000};
constexpr QevMessageTimes kTaskStatusTimes{60000, 0, 5000};

// An absent text is the empty text; a length of all ones runs to the zero.
OrnCode CopyText(OrnStringRefBase<char16_t> text, OrnWideString& target)
{
    const auto ref = OrnStringRefBase<char16_t>::FromPointer(text.data, text.length);
    // Success without touching the target, which therefore has to be empty already; the callers
    // pass fields of a message they have just built.
    if (ref.data == nullptr || ref.length == 0) {
        return rc::Ok;
    }
    return target.AssignRange(ref.data, ref.data + ref.length);
}

// The output object is required, even when the text to store is empty.
OrnCode SetOutText(IOrnString* out, const OrnWideString& text)
{
    if (out == nullptr) {
        return rc::BadArgument;
    }
    const auto ref = text.AsStringRef();
    return out->Assign(ref.data, ref.length);
}

// After a send: the send's failure, a reply that does not decode, or a
// count other than one answering side ends the request.
template <class Payload>
OrnCode DecodeOneReply(OrnLogger* logger, OrnCode sent, const QueuedMessageVector& raw,
                       CQHostReplyList<Payload>& replies)
{
    // Replies are decoded only after a successful send; otherwise the earlier failure is logged
    // and returned here, which also covers a text copy that failed before sending.
    ORN_RETURN_IF_FAILED_LOG(logger, OrnSucceeded(sent) ? replies.Decode(raw) : sent);
    // No reply and two replies both end as rc::ExpectedOneReply. Callers rely on this check when
    // they read replies[0] without testing the size.
    if (replies.Size() != 1) {
        ORN_LOG_ERROR(logger, static_cast<std::uint64_t>(replies.Size()), OrnLogResult{rc::ExpectedOneReply});
        return rc::ExpectedOneReply;
    }
    return rc::Ok;
}

} // namespace

OrnCode CQHostPeerProxy::NotifyPeer()
{
    ORN_LOG_VERBOSE(Logger());
    CQHostNotification message(QevMsgCampaignsReady, kQevPeer100, kDefaultTimes);
    ORN_RETURN_IF_FAILED_LOG(Logger(), SendNotification(message));
    return rc::Ok;
}

OrnCode CQHostPeerProxy::SubmitBlob(IOrnStream* stream)
{
    ORN_LOG_VERBOSE(Logger());
    CQHostBlobRequest message(QevMsgRequest12301, kQevPeer100, kSubmitTimes);
    // A null stream is allowed and sends the request with an empty block.
    OrnCode code = stream != nullptr ? PumpStreamToSink(message.payload.block, *stream) : rc::Ok;
    if (OrnSucceeded(code)) {
        code = SendRequest(message);
    }
    if (OrnSucceeded(code)) {
        // The peer's answers are decoded (a malformed one is an error) but
        // not looked at.
        CQHostReplyList<CQMsgPayloadEmpty> replies;
        // Unlike DecodeOneReply this accepts any number of answers, including none.
        code = replies.Decode(message.replies);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQHostPeerProxy::QueryTaskStatus(const char16_t* text, std::u16string* reply)
{
    ORN_LOG_VERBOSE(Logger());
    CQHostTextRequest message(QevMsgQueryTaskStatus, kQevPeer100, kTaskStatusTimes);
    OrnCode code = CopyText({text, kOrnAllOnes}, message.payload.text);
    if (OrnSucceeded(code)) {
        code = SendRequest(message);
    }
    CQHostReplyList<CQMsgPayloadString> replies;
    // Needs no logging macro, because DecodeOneReply has already logged the failures it returns.
    ORN_RETURN_IF_FAILED(DecodeOneReply(Logger(), code, message.replies, replies));
    const auto& answer = replies[0];
    ORN_LOG_TRACE(Logger(), OrnLogResult{answer.result});
    // The peer's own failure is returned before the output is written, so the caller's string
    // keeps its old content.
    if (OrnFailed(answer.result)) {
        return answer.result;
    }
    if (reply != nullptr) {
        const auto ref = answer.payload.text.AsStringRef();
        // The standard string reports lack of memory by throwing; here that becomes a result code
        // like every other failure.
        try {
            reply->assign(ref.data, ref.length);
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
    }
    // Passes on the peer's code rather than rc::Ok, so a success code with another value reaches
    // the caller.
    return answer.result;
}

OrnCode CQHostBroadcastProxy::BroadcastBlob(IOrnStream* stream, const GUID* connection)
{
    ORN_LOG_VERBOSE(Logger());
    // Broadcast messages carry target 0 and take the connection as a separate argument, while
    // NotifyPeer200 names its target and uses the plain send.
    CQHostBlobNotification message(QevMsgNotify11101, 0, kDefaultTimes);
    OrnCode code = stream != nullptr ? PumpStreamToSink(message.payload.block, *stream) : rc::Ok;
    if (OrnSucceeded(code)) {
        code = BroadcastNotification(message, connection);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQHostBroadcastProxy::BroadcastText(OrnStringRefBase<char16_t> text, const GUID* connection)
{
    CQHostTextNotification message(QevMsgNotify11102, 0, kDefaultTimes);
    OrnCode code = CopyText(text, message.payload.text);
    // Logged after the copy because the view then comes from the message's own text, whatever form
    // of length the caller passed.
    ORN_LOG_VERBOSE(Logger(), message.payload.text.View());
    if (OrnSucceeded(code)) {
        code = BroadcastNotification(message, connection);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(Logger(), OrnLogResult{code});
        return code;
    }
    return rc::Ok;
}

OrnCode CQHostBroadcastProxy::RequestText(OrnStringRefBase<char16_t> text, const GUID* connection)
{
    CQHostTextRequest message(QevMsgRequest12101, 0, kDefaultTimes);
    OrnCode code = CopyText(text, message.payload.text);
    ORN_LOG_VERBOSE(Logger(), message.payload.text.View());
    if (OrnSucceeded(code)) {
        code = BroadcastRequest(message, connection);
    }
    CQHostReplyList<CQMsgPayloadEmpty> replies;
    ORN_RETURN_IF_FAILED(DecodeOneReply(Logger(), code, message.replies, replies));
    // The one answer has no payload to return, so its result becomes the result of the method.
    return replies[0].result;
}

OrnCode CQHostBroadcastProxy::RequestStringPair(OrnStringRefBase<char16_t> first,
                                                OrnStringRefBase<char16_t> second, IOrnString* outFirst,
                                                IOrnString* outSecond, const GUID* connection)
{
    CQHostStringPairRequest message(QevMsgRequest12102, 0, kDefaultTimes);
    OrnCode code = CopyText(first, message.payload.first);
    if (OrnSucceeded(code)) {
        code = CopyText(second, message.payload.second);
    }
    ORN_LOG_VERBOSE(Logger(), message.payload.first.View(), message.payload.second.View());
    if (OrnSucceeded(code)) {
        code = BroadcastRequest(message, connection);
    }
    CQHostReplyList<CQMsgPayloadStringPair> replies;
    ORN_RETURN_IF_FAILED(DecodeOneReply(Logger(), code, message.replies, replies));
    const auto& answer = replies[0];
    if (OrnFailed(answer.result)) {
        return answer.result;
    }
    // Both outputs are required once the peer has succeeded. The first is set before the second,
    // so it may already hold the new text when the second one fails.
    code = SetOutText(outFirst, answer.payload.first);
    if (OrnSucceeded(code)) {
        code = SetOutText(outSecond, answer.payload.second);
    }
    return OrnFailed(code) ? code : answer.result;
}

OrnCode CQHostBroadcastProxy::NotifyPeer200()
{
    ORN_LOG_VERBOSE(Logger());
    // This notification is addressed to a single peer and carries an empty payload.
    CQHostNotification message(QevMsgNotify11103, kQevPeer200, kDefaultTimes);
    ORN_RETURN_IF_FAILED_LOG(Logger(), SendNotification(message));
    return rc::Ok;
}
