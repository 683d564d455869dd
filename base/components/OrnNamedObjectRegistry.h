// Named entries (a name with the 16-byte id of a dispatcher connection) and
// the three calls addressed to a name, which go to the host peer proxy.
#pragma once

#include "base/components/IQHostPeerProxy.h"
#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "base/strings/OrnWideString.h"
#include "platform/framework/log/OrnLogger.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

using OrnConnectionId = std::array<std::uint8_t, 16>;

// The service interface handed to the change distributor and the setup
// action handler.
class IOrnNamedObjectService {
protected:
    // The first slot; the owner, not the interface's users, destroys it.
    virtual ~IOrnNamedObjectService() = default;

public:
    [[nodiscard]] virtual OrnCode Register(std::u16string_view name, const OrnConnectionId* connection) = 0;
    [[nodiscard]] virtual OrnCode Unregister(std::u16string_view name) = 0;
    [[nodiscard]] virtual OrnCode Notify(std::u16string_view name) = 0;
    [[nodiscard]] virtual OrnCode SubmitBlob(std::u16string_view name, IOrnStream* stream) = 0;
    [[nodiscard]] virtual OrnCode QueryTaskStatus(std::u16string_view name, const char16_t* text,
                                                  std::u16string* reply) = 0;
};

class OrnNamedObjectRegistry final : public OrnRefCounted<IOrnRefCounted>, public IOrnNamedObjectService {
public:
    // The peer proxy is not counted: the controller keeps it alive.
    OrnNamedObjectRegistry(IQHostPeerProxy* peerProxy, OrnLogger* logger);

    [[nodiscard]] OrnCode Status() const { return m_status; }
    virtual IOrnNamedObjectService* GetServiceInterface() { return this; }
    // Copies the name's connection id out; an absent name gives 0x60010092
    // and an all-zero id.
    [[nodiscard]] virtual OrnCode Lookup(std::u16string_view name, OrnConnectionId* connection);

    // A present name is kept unchanged (0x60010021).
    [[nodiscard]] OrnCode Register(std::u16string_view name, const OrnConnectionId* connection) override;
    // An absent name gives 0x60010092, logged as a warning.
    [[nodiscard]] OrnCode Unregister(std::u16string_view name) override;
    // Forwarded to the peer whether or not the name is registered: the proxy
    // always addresses peer 100.
    [[nodiscard]] OrnCode Notify(std::u16string_view name) override;
    [[nodiscard]] OrnCode SubmitBlob(std::u16string_view name, IOrnStream* stream) override;
    [[nodiscard]] OrnCode QueryTaskStatus(std::u16string_view name, const char16_t* text,
                                          std::u16string* reply) override;

private:
    ~OrnNamedObjectRegistry() override = default;

    struct NameLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const
        {
            return CompareUtf16Ranges(a.data(), a.data() + a.size(), b.data(), b.data() + b.size()) < 0;
        }
    };

    [[nodiscard]] OrnCode LookupForForward(std::u16string_view name);

    OrnCode m_status = rc::Ok;
    IQHostPeerProxy* m_peerProxy;
    OrnLogger* m_logger;
    std::mutex m_lock;
    std::map<std::u16string, OrnConnectionId, NameLess> m_entries;
};

// Creates the registry; a failed construction is destroyed and its status
// returned.
[[nodiscard]] OrnCode CreateNamedObjectRegistry(IQHostPeerProxy* peerProxy, OrnLogger* logger,
                                                OrnNamedObjectRegistry** out);
