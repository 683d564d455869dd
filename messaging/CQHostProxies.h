// The two typed senders: the peer proxy talks to the peer with client id
// 100, the broadcast proxy sends what the message hub routes by name. Both
// are message sinks that subscribe to nothing and keep no state.
#pragma once

#include "base/components/IQHostPeerProxy.h"
#include "base/core/OrnInterface.h"
#include "messaging/CQMessageSink.h"
#include "messaging/IQHostBroadcastProxy.h"

class CQHostPeerProxy final : public OrnRefCounted<IOrnRefCounted>,
                              public CQMessageSink,
                              public IQHostPeerProxy {
public:
    CQHostPeerProxy(IQHostMessageEndpoint* endpoint, OrnLogger* logger) : CQMessageSink(endpoint, logger) {}

    IQHostPeerProxy* GetServiceInterface() { return this; }

    [[nodiscard]] OrnCode NotifyPeer() override;
    [[nodiscard]] OrnCode SubmitBlob(IOrnStream* stream) override;
    [[nodiscard]] OrnCode QueryTaskStatus(const char16_t* text, std::u16string* reply) override;
};

class CQHostBroadcastProxy final : public OrnRefCounted<IOrnRefCounted>,
                                   public CQMessageSink,
                                   public IQHostBroadcastProxy {
public:
    CQHostBroadcastProxy(IQHostMessageEndpoint* endpoint, OrnLogger* logger) : CQMessageSink(endpoint, logger)
    {
    }

    IQHostBroadcastProxy* GetServiceInterface() { return this; }

    [[nodiscard]] OrnCode BroadcastBlob(IOrnStream* stream, const GUID* connection) override;
    [[nodiscard]] OrnCode BroadcastText(OrnStringRefBase<char16_t> text, const GUID* connection) override;
    [[nodiscard]] OrnCode RequestText(OrnStringRefBase<char16_t> text, const GUID* connection) override;
    [[nodiscard]] OrnCode RequestStringPair(OrnStringRefBase<char16_t> first,
                                            OrnStringRefBase<char16_t> second, IOrnString* outFirst,
                                            IOrnString* outSecond, const GUID* connection) override;
    [[nodiscard]] OrnCode NotifyPeer200() override;
};
