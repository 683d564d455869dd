// A broadcast proxy that records what the hub hands to it.
#pragma once

#include "messaging/IQHostBroadcastProxy.h"

#include <string>
#include <vector>

// Each call is appended to calls and answered with result, which a test can set to an error to see
// how the caller copes.
class FakeBroadcastProxy final : public IQHostBroadcastProxy {
public:
    struct Call {
        std::string op;
        std::u16string text;
        GUID connection{};
    };

    // The stream is neither read nor kept, so a test sees that a blob was sent but not its
    // contents.
    OrnCode BroadcastBlob(IOrnStream*, const GUID* connection) override
    {
        return Record("blob", {}, connection);
    }
    OrnCode BroadcastText(OrnStringRefBase<char16_t> text, const GUID* connection) override
    {
        return Record("text", text, connection);
    }
    OrnCode RequestText(OrnStringRefBase<char16_t> text, const GUID* connection) override
    {
        return Record("request", text, connection);
    }
    OrnCode RequestStringPair(OrnStringRefBase<char16_t> first, OrnStringRefBase<char16_t>,
                              IOrnString* outFirst, IOrnString*, const GUID* connection) override
    {
        // The answer is written even when result is an error. The second input is not recorded and
        // the second output stays untouched.
        if (outFirst != nullptr) {
            outFirst->Assign(u"answer", 6);
        }
        return Record("pair", first, connection);
    }
    OrnCode NotifyPeer200() override { return Record("peer200", {}, nullptr); }

    std::vector<Call> calls;
    OrnCode result = rc::Ok;

private:
    OrnCode Record(const char* op, OrnStringRefBase<char16_t> text, const GUID* connection)
    {
        // Copies the text because the reference does not own its characters. A null connection is
        // stored as a zero GUID, so the two look the same in calls.
        calls.push_back({op, text.data != nullptr ? std::u16string(text.data, text.length) : std::u16string(),
                         connection != nullptr ? *connection : GUID{}});
        return result;
    }
};
