// Lists of application actions from outside (request 12203): any text is
// either refused as a whole, writing nothing, or answered with one JSON
// array holding exactly one answer per element of the input array. The
// first byte picks how the stand-in peer 100 answers; the rest is the
// UTF-16LE text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "document/JsonText.h"
#include "setup/CQSetupActionHandler.h"
#include "setup/SetupText.h"

namespace {

// Only QueryTaskStatus gives real answers here; the other calls report NotImplemented. The handler
// gets this object by address once, so a new mode takes effect on its next query without building
// another handler.
class Peer final : public IOrnNamedObjectService {
public:
    OrnCode Register(std::u16string_view, const OrnConnectionId*) override { return rc::NotImplemented; }
    OrnCode Unregister(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode Notify(std::u16string_view) override { return rc::NotImplemented; }
    OrnCode SubmitBlob(std::u16string_view, IOrnStream*) override { return rc::NotImplemented; }
    // The remainder of mode picks the case, so every byte value is usable: 6 % 4 is 2 and gives
    // ExpectedOneReply with reply left as it was. Case 1 pairs a success code with text that does
    // not parse, so a good code from the peer says nothing about the text that comes with it.
    OrnCode QueryTaskStatus(std::u16string_view, const char16_t* text, std::u16string* reply) override
    {
        switch (mode % 4) {
        case 0: *reply = text; return rc::Ok;          // echo: valid JSON
        case 1: *reply = u"{broken"; return rc::Ok;    // not JSON
        case 2: return rc::ExpectedOneReply;           // no peer
        default: *reply = u"[1,{\"a\":null}]"; return rc::Ok;
        }
    }
    std::uint8_t mode = 0;
};

class Endpoint final : public OrnRefCounted<IQHostMessageEndpoint> {
public:
    OrnCode Connect(std::uint32_t, const GUID&, std::uint32_t) override { return rc::NotImplemented; }
    OrnCode SendNotification(IQHostMessage&, const GUID*) override { return rc::NotImplemented; }
    OrnCode SendRequest(IQHostMessage&, const GUID*, ornmsg::IOrnMsgAbort*) override { return rc::NotImplemented; }
    OrnCode SubscribeNotification(std::uint32_t, IQHostNotificationListener*, IQSubscription**) override
    {
        return rc::NotImplemented;
    }
    OrnCode RegisterRequestHandler(std::uint32_t, IQHostRequestHandler*, IQSubscription**) override
    {
        return rc::NotImplemented;
    }
    OrnCode SubscribeChannelEvents(IQChannelEventListener*, IQSubscription**) override { return rc::NotImplemented; }
};

class Storage final : public IQDataStorage {
public:
    CQDocStore* GetDocStore() override { return &store; }
    CQChangeNotifier* GetChangeNotifier() override { return nullptr; }
    OrnCode ApplyTree(const CQDataNode&, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::Ok; }
    OrnCode ApplyStream(IOrnStream*, OrnStringRefBase<char16_t>, IOrnStream*) override { return rc::NotImplemented; }
    OrnCode ExportAppData(IOrnStream*, OrnStringRefBase<char16_t>) override { return rc::NotImplemented; }
    CQDocStore store;
};

class NoHost final : public OrnRefCounted<IQHostContext> {
public:
    OrnCode QueryService(const OrnGuid&, IOrnRefCounted**) override { return rc::NotImplemented; }
};

// Members are initialised in declaration order before the constructor body runs, so host and
// endpoint already point at objects when they are passed on. Loader and handler start null and are
// filled by the body.
struct World {
    World()
    {
        // The order matters: the handler is created from the loader that the first call fills, and
        // || skips the second call when the first fails. Without a handler no input can be tested,
        // hence the abort.
        if (OrnFailed(CreateComponentLoader(&loader)) ||
            OrnFailed(CreateSetupActionHandler(&storage, &peer, host, loader, endpoint, nullptr, &handler))) {
            std::abort();
        }
    }
    Storage storage;
    Peer peer;
    NoHost* host = new NoHost();
    Endpoint* endpoint = new Endpoint();
    CQComponentLoader* loader = nullptr;
    CQSetupActionHandler* handler = nullptr;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // It is built on the first call, so whatever the handler or the store keeps is carried from
    // one input to the next; only the peer's mode is set afresh each time.
    static World world; // one handler for the whole run, as in the module
    if (size < 1) {
        return 0;
    }
    world.peer.mode = data[0];
    std::u16string text;
    // Two bytes make one unit, low byte first: 5B 00 becomes 0x005B, the character [. An odd last
    // byte is dropped: with size 6 the loop takes bytes 1 to 4 and ignores byte 5. Surrogates are
    // not checked, so unpaired ones reach the handler too.
    for (std::size_t i = 1; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    }
    // The marker shows whether anything was written. It is not JSON either, so a success that
    // wrote nothing does not pass for an answer in the parse below.
    std::u16string output = u"untouched";
    CQU16Output out(output);
    const OrnCode code = world.handler->HandleActions(text, out);
    if (OrnFailed(code)) {
        if (output != u"untouched") {
            std::abort(); // a refused list writes nothing
        }
        return 0;
    }
    CQJsonValue input;
    CQJsonValue answers;
    // Success also makes a claim about the input: it must itself parse as an array. For [1,2] the
    // output must be an array of two items; [] must give an empty one.
    if (OrnFailed(ParseJson(input, text)) || OrnFailed(ParseJson(answers, output)) ||
        answers.Type() != kJsonArray || input.Type() != kJsonArray ||
        answers.Items().size() != input.Items().size()) {
        std::abort();
    }
    return 0;
}
