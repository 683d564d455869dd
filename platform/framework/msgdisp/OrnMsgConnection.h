// One connection of a dispatcher object to the broker: a channel or a
// channel monitor. A reader thread takes the broker's frames: replies wake
// the caller that waits for them, delivered blocks and connection events
// are handed to the delivery pool. Registrations (listens, sinks) keep the
// connection alive; ending one waits for its callbacks in flight.
#pragma once

#include "platform/framework/msgdisp/OrnMsgDeliveryPool.h"
#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ornmsg {

class Connection;

// One listen or sink registration.
struct Registration {
    enum class Kind { Listen, ChannelSink, ConnectionSink };
    Kind kind = Kind::Listen;
    std::uint32_t address = 0;
    IOrnMsgReceiver* receiver = nullptr;
    IOrnMsgChannelSink* channelSink = nullptr;
    IOrnMsgConnectionSink* connectionSink = nullptr;

    std::mutex lock;
    std::condition_variable idle;
    std::size_t inFlight = 0;
    // Callbacks of one registration run in order per sender (per sink for
    // events): a queue per key, drained by one pool task at a time.
    std::map<Guid, std::deque<std::function<void(Registration&)>>, GuidLess> queues;
    std::atomic<bool> closed{false}; // set under the owner's lock; queued callbacks are skipped
};

// The counted handle that ends a registration on its last Release.
class RegistrationHandle final : public IOrnMsgHandle {
public:
    RegistrationHandle(std::shared_ptr<Connection> owner, std::shared_ptr<Registration> reg)
        : m_owner(std::move(owner)), m_reg(std::move(reg))
    {
    }
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

private:
    ~RegistrationHandle() override = default;
    std::atomic<std::uint32_t> m_count{1};
    std::shared_ptr<Connection> m_owner;
    std::shared_ptr<Registration> m_reg;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    struct Reply {
        std::int32_t result = 0;
        std::vector<std::uint8_t> body; // the frame body after the result
    };

    static std::int32_t Open(const std::string& socketPath, std::uint8_t kind, const std::u16string& channel,
                             std::shared_ptr<DeliveryPool> pool, std::shared_ptr<Connection>& out);
    ~Connection();

    const Guid& Id() const { return m_id; }
    const std::u16string& ChannelName() const { return m_channel; }

    // Sends a request frame (built with NewRequest) and waits for its reply.
    std::uint32_t NextSeq() { return m_nextSeq.fetch_add(1) + 1; }
    std::int32_t Request(std::uint32_t seq, FrameWriter& frame, std::uint32_t budget, IOrnMsgAbort* abort,
                         Reply& reply);

    std::int32_t Listen(std::uint32_t address, IOrnMsgReceiver* receiver, std::uint32_t budget,
                        IOrnMsgAbort* abort, IOrnMsgHandle** out);
    std::int32_t SubscribeChannel(IOrnMsgChannelSink* sink, IOrnMsgHandle** out);
    std::int32_t SubscribeConnections(IOrnMsgConnectionSink* sink, IOrnMsgHandle** out);

    // Ends the connection; sinks still subscribed hear the channel close.
    void Close();
    // Called by a handle's last Release.
    // Also waits (bounded) until the broker has dropped an address that no
    // longer has a listener, unless told not to.
    void Unregister(const std::shared_ptr<Registration>& reg, bool awaitBroker = true);

private:
    Connection() = default;
    struct Pending;
    struct AddressState {
        std::size_t count = 0;
        std::shared_ptr<Pending> listenAck;
    };

    void ReaderLoop();
    void OnClosed();
    std::int32_t WaitPending(const std::shared_ptr<Pending>& p, std::uint32_t budget, IOrnMsgAbort* abort,
                             Reply& reply);
    bool Write(const std::vector<std::uint8_t>& frame);
    void PostCall(const std::shared_ptr<Registration>& reg, const Guid& key,
                  std::function<void(Registration&)> call, bool ordered = true);

    int m_fd = -1;
    std::uint8_t m_kind = 0;
    Guid m_id{};
    std::u16string m_channel;
    std::shared_ptr<DeliveryPool> m_pool;
    std::thread m_reader;
    std::atomic<std::uint32_t> m_nextSeq{0};
    std::mutex m_writeLock;
    std::mutex m_closeLock;

    // Guards everything below.
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_closed = false;
    bool m_watching = false;
    std::map<std::uint32_t, std::shared_ptr<Pending>> m_pending;
    std::map<std::uint32_t, AddressState> m_addresses;
    std::vector<std::shared_ptr<Registration>> m_regs;
};

} // namespace ornmsg
