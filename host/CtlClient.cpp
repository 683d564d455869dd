/*
 * Carries one message from a parsed command to the host channel and turns the outcome into printed
 * lines. CtlSendMessage builds a loader and an endpoint, connects, and wraps the caller's payload
 * in a CtlMessage for the send. The endpoint hands replies back through that message, which
 * collects them, and they are decoded and printed once the send has returned. The two formatting
 * functions give ids and codes the same look here and in the listener.
 */
#include "host/CtlClient.h"

#include "base/streams/OrnBlob.h"
#include "host/HostPayloadText.h"
#include "messaging/CQHostMessages.h"
#include "messaging/CQMessageDispatchClient.h"

#include <cstdio>
#include <memory>

namespace {

// A message whose payload type is known only at run time (from the id).
class CtlMessage final : public IQHostMessage {
public:
    // The payload is kept by reference, so the caller's object must outlive the message.
    CtlMessage(std::uint32_t id, std::uint32_t target, CQMsgPayload& payload)
        : m_id(id), m_target(target), m_payload(payload)
    {
    }
    std::uint32_t GetId() override { return m_id; }
    std::uint32_t GetTarget() override { return m_target; }
    OrnCode SerializePayload(OrnMutableBufferRef buffer) override
    {
        return AppendPayloadBlob(m_payload, buffer);
    }
    std::uint32_t GetTimeout() override { return QevMessageTimes{}.timeout; }
    std::uint32_t GetOptions() override { return 0; }
    std::uint32_t GetSendTimeout() override { return QevMessageTimes{}.sendTimeout; }
    // The incoming reply is const, so it is copied first and the copy is swapped into the list. If
    // the copy fails, its code is returned and nothing is added.
    OrnCode ReadReplies(const QueuedMessage& reply) override
    {
        QueuedMessage copy;
        const OrnCode code = QueuedMessage::Assign(copy, reply);
        return OrnFailed(code) ? code : replies.PushBackSwap(copy);
    }

    QueuedMessageVector replies;

private:
    std::uint32_t m_id;
    std::uint32_t m_target;
    CQMsgPayload& m_payload;
};

} // namespace

std::string FormatConnectionId(const GUID& id)
{
    // The text has 32 hex digits, four dashes and two braces, 38 characters; with the terminator
    // it needs 39 of the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", id.Data1, id.Data2,
                  id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    return text;
}

std::string FormatCode(std::uint32_t code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// command.message is dereferenced unchecked, so the command must be of kind Send or Request; the
// parser leaves the pointer null for listen and state.
OrnCode CtlSendMessage(const CtlCommand& command, CQMsgPayload& payload, const CtlPrinter& print)
{
    const QevHostMessageInfo& info = *command.message;
    CQComponentLoader* rawLoader = nullptr;
    OrnCode code = CreateComponentLoader(&rawLoader);
    if (OrnFailed(code)) {
        return code;
    }
    OrnPtr<CQComponentLoader> loader = OrnPtr<CQComponentLoader>::Adopt(rawLoader);
    // Declared after the loader, so it is destroyed before the loader it was built with, on early
    // returns as well.
    OrnPtr<CQMessageDispatchClient> endpoint = OrnPtr<CQMessageDispatchClient>::Adopt(
        new (std::nothrow) CQMessageDispatchClient(nullptr, loader.Get(), GetMessageDispatchFactory()));
    if (!endpoint) {
        return rc::OutOfMemory;
    }
    code = endpoint->Connect(0, GUID{}, 0);
    if (OrnFailed(code)) {
        print("cannot connect to the host channel: " + FormatCode(static_cast<std::uint32_t>(code)));
        return code;
    }
    CtlMessage message(info.id, command.target, payload);
    const bool request = info.kind == QevMessageKind::Request;
    code = request ? endpoint->SendRequest(message, nullptr, nullptr)
                   : endpoint->SendNotification(message, nullptr);
    // The reply count is added only for a request that succeeded, for example "request 12203: "
    // with the code and then ", 2 reply(ies)". A notification line ends at the code.
    print(
        std::string(request ? "request " : "notification ") + std::to_string(info.id) + ": " +
        FormatCode(static_cast<std::uint32_t>(code)) +
        (request && OrnSucceeded(code) ? ", " + std::to_string(message.replies.Size()) + " reply(ies)" : ""));
    // The loop does not look at the send's code, so replies collected before a request failed are
    // still printed. For a notification it never runs.
    for (std::size_t i = 0; request && i < message.replies.Size(); ++i) {
        const QueuedMessage& reply = message.replies[i];
        std::string line = "reply " + std::to_string(i + 1) + " from " +
                           FormatConnectionId(reply.connection) + ": result " + FormatCode(reply.result) +
                           ", ";
        if (reply.bytes.Size() == 0) {
            line += "no payload";
        } else {
            // The bytes carry no type of their own that is consulted here; the reply type comes
            // from the id's table entry. A failed allocation or decode only changes this reply's
            // line, and the remaining replies are still printed.
            std::unique_ptr<CQMsgPayload> decoded = CreateMsgPayload(info.reply);
            const OrnCode decodedCode =
                decoded ? OrnDeserializeFromBlob(*decoded, reply.bytes.Data(), reply.bytes.Size())
                        : rc::OutOfMemory;
            line += OrnSucceeded(decodedCode)
                        ? payloadtext::Describe(info.reply, *decoded)
                        : "payload of " + std::to_string(reply.bytes.Size()) + " bytes does not decode: " +
                              FormatCode(static_cast<std::uint32_t>(decodedCode));
        }
        print(line);
    }
    // This is the send's own code; a failing result inside a reply is printed but does not alter
    // it.
    return code;
}
