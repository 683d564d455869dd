// Interfaces of the message-dispatcher library "ornmsgdispa". Slots are
// declared in the order callers rely on; positions 1 to 3 of the counted
// interfaces are the deleting destructor, AddRef and Release.
#pragma once

#include "platform/framework/msgdisp/OrnMsgTypes.h"
#include "platform/framework/OrnGuid.h"

#include <cstdint>
#include <vector>

namespace ornmsg {

class IOrnMsgChannel;
class IOrnMsgChannelMonitor;
class IOrnMsgSender;

// A registration (listen, channel or monitor subscription). Its last Release
// ends the registration; it waits for callbacks of the registration that are
// running on other threads, and is deferred when made from inside one.
class IOrnMsgHandle : public IOrnMsgObject {};

// Called for every block sent to a listened address, on a delivery thread.
class IOrnMsgReceiver {
public:
    virtual void OnMessage(std::uint32_t address, const Guid* senderConnection, const ConstBytes* bytes) = 0;

protected:
    ~IOrnMsgReceiver() = default;
};

// Told when the channel closes (the broker went away or the channel object
// was released).
class IOrnMsgChannelSink {
public:
    virtual void OnChannelSinkReserved() {}
    virtual void OnChannelClosed() = 0;

protected:
    ~IOrnMsgChannelSink() = default;
};

// Connection events of a channel: the first notification of a connection
// (kind 0), its addresses changed (kind 2), it left (kind 1).
class IOrnMsgConnectionSink {
public:
    virtual void OnEvent0(const Guid* /*connection*/) {}
    virtual void OnConnectionChanged(const Guid* connection) = 0;
    virtual void OnConnectionGone(const Guid* connection) = 0;

protected:
    ~IOrnMsgConnectionSink() = default;
};

// Implemented, next to IOrnMsgReceiver or a sink interface, by callback
// objects that only record what they are told (set an event, note an id)
// and never block. Their only call back into the library may be
// GetConnectionAddresses or ListConnections on the monitor they are
// subscribed to, which that thread answers from the monitor's own table. The
// library runs such callbacks on the connection's reader thread, in the order
// the broker sent them, so that nothing they signal has to wait for a free
// delivery thread.
class IOrnMsgInlineCallbacks {
public:
    virtual bool RunsOnReaderThread() const { return true; }

protected:
    ~IOrnMsgInlineCallbacks() = default;
};

// An {address, qualifier} target pair.
struct AddressPair {
    std::uint32_t address = 0;
    std::uint32_t qualifier = 0;
};

// The targets of one send: connection ids, address pairs and a second set of
// connection ids. Each operation appends its set in ascending order.
class IOrnMsgTargets {
public:
    [[nodiscard]] virtual std::int32_t GetConnections(std::vector<Guid>& out) = 0;
    [[nodiscard]] virtual std::int32_t GetAddresses(std::vector<AddressPair>& out) = 0;
    [[nodiscard]] virtual std::int32_t GetSecondConnections(std::vector<Guid>& out) = 0;
    virtual ~IOrnMsgTargets() = default;
};

class IOrnMsgDispatcher : public IOrnMsgObject {
public:
    // Opens one connection to the named channel.
    [[nodiscard]] virtual std::int32_t OpenChannel(IOrnMsgChannel** out, const char16_t* name,
                                                   std::size_t nameLength, std::uint32_t number,
                                                   const Guid* id, std::uint32_t flags) = 0;
    // A monitor of the connections on the named channel.
    [[nodiscard]] virtual std::int32_t OpenChannelMonitor(IOrnMsgChannelMonitor** out, const char16_t* name,
                                                          std::size_t nameLength) = 0;
};

class IOrnMsgChannel : public IOrnMsgObject {
public:
    // The 16-byte id of this connection; valid while the channel lives.
    virtual const Guid* GetConnectionId() = 0;
    [[nodiscard]] virtual std::int32_t ReservedSlot5() = 0;
    // Zero-terminated channel name.
    virtual const char16_t* GetName() = 0;
    [[nodiscard]] virtual std::int32_t ReservedSlot7() = 0;
    [[nodiscard]] virtual std::int32_t Subscribe(IOrnMsgChannelSink* sink, IOrnMsgHandle** out) = 0;
    // Delivers every block sent to the address to the receiver until the
    // handle is released. Several receivers may listen on one address.
    // Blocks from one other connection reach a receiver one at a time, in
    // the order they were sent; blocks from different connections (and this
    // connection's own) may arrive at once on different threads.
    [[nodiscard]] virtual std::int32_t Listen(std::uint32_t address, IOrnMsgReceiver* receiver,
                                              IOrnMsgHandle** out, std::uint32_t budget,
                                              IOrnMsgAbort* abort) = 0;
    [[nodiscard]] virtual std::int32_t CreateSender(IOrnMsgSender** out, std::uint32_t address) = 0;
};

class IOrnMsgSender : public IOrnMsgObject {
public:
    [[nodiscard]] virtual std::int32_t SetPayload(ConstBytes bytes) = 0;
    [[nodiscard]] virtual std::int32_t SetOption(std::uint32_t option) = 0;
    // Delivers the payload to the connections of the channel that listen on
    // the sender's address and match the targets (all of them when targets
    // is null); the ids delivered to go into `delivered` when given.
    [[nodiscard]] virtual std::int32_t Send(IOrnMsgTargets* targets, std::uint32_t budget,
                                            std::vector<Guid>* delivered, IOrnMsgAbort* abort,
                                            std::uint32_t sendTimeout) = 0;
};

class IOrnMsgChannelMonitor : public IOrnMsgObject {
public:
    [[nodiscard]] virtual std::int32_t ListConnections(std::vector<Guid>& out, std::uint32_t budget,
                                                       IOrnMsgAbort* abort) = 0;
    [[nodiscard]] virtual std::int32_t ReservedSlot5() = 0;
    [[nodiscard]] virtual std::int32_t ReservedSlot6() = 0;
    // NotFound when the connection is not on the channel.
    [[nodiscard]] virtual std::int32_t GetConnectionAddresses(const Guid* connection,
                                                              std::vector<std::uint32_t>& out,
                                                              std::uint32_t budget, IOrnMsgAbort* abort) = 0;
    [[nodiscard]] virtual std::int32_t Subscribe(IOrnMsgConnectionSink* sink, IOrnMsgHandle** out) = 0;
};

// Creates a dispatcher object that talks to the broker at the socket path
// (empty: the default path below the machine root). A process may hold
// several.
[[nodiscard]] std::int32_t OrnMsgCreateDispatcher(const char* socketPath, IOrnMsgDispatcher** out);

// The interface id under which the object factory hands out the dispatcher
// of the component "ornmsgdispa".
inline constexpr OrnGuid kIidOrnMsgDispatcher = OrnGuidFromText("EDA6554E-BA15-4E7C-B2F1-000000000001");

// The object factory's creation function for "ornmsgdispa": a dispatcher
// for the broker of this machine, as a counted IOrnMsgDispatcher.
[[nodiscard]] std::int32_t OrnMsgCreateDispatcherComponent(void** object);

} // namespace ornmsg
