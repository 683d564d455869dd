// The dispatcher object and what it opens: channels, channel monitors and
// senders, each a counted object over a broker connection.
#pragma once

#include "platform/framework/msgdisp/OrnMsgConnection.h"

#include <atomic>

namespace ornmsg {

// Supplies the counting for the objects below. The count starts at one, so whoever creates an
// object owns a reference and hands it on without AddRef.
template <class I>
class MsgRefCounted : public I {
public:
    // Relaxed order is enough because the caller already holds a reference, which keeps the object
    // alive.
    std::uint32_t AddRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override
    {
        // Acquire and release order makes what other owners did before their Release visible to
        // the destructor. An old value of 2 returns 1; an old value of 1 deletes the object, so no
        // member may be touched afterwards.
        const std::uint32_t old = m_count.fetch_sub(1, std::memory_order_acq_rel);
        if (old != 1) {
            return old - 1;
        }
        delete this;
        return 0;
    }

private:
    std::atomic<std::uint32_t> m_count{1};
};

// Channels and monitors hold their own connections and do not refer back to the dispatcher, so
// they may outlive it.
class MsgDispatcher final : public MsgRefCounted<IOrnMsgDispatcher> {
public:
    explicit MsgDispatcher(std::string socketPath);
    ~MsgDispatcher() override;
    [[nodiscard]] std::int32_t OpenChannel(IOrnMsgChannel** out, const char16_t* name, std::size_t nameLength,
                                           std::uint32_t number, const Guid* id,
                                           std::uint32_t flags) override;
    [[nodiscard]] std::int32_t OpenChannelMonitor(IOrnMsgChannelMonitor** out, const char16_t* name,
                                                  std::size_t nameLength) override;

private:
    std::shared_ptr<Connection::ChannelClock> ClockOf(const std::u16string& channel);

    std::string m_socketPath;
    std::shared_ptr<DeliveryPool> m_pool;
    // Guards m_clocks in ClockOf. The destructor walks the map without it, which relies on no call
    // still running once the last reference is gone.
    std::mutex m_clocksLock;
    std::map<std::u16string, std::shared_ptr<Connection::ChannelClock>> m_clocks;
};

class MsgChannel final : public MsgRefCounted<IOrnMsgChannel> {
public:
    explicit MsgChannel(std::shared_ptr<Connection> conn);
    // The last Release can block here: Close joins the connection's reader thread, unless it is
    // called on that thread.
    ~MsgChannel() override;
    const Guid* GetConnectionId() override;
    [[nodiscard]] std::int32_t ReservedSlot5() override;
    const char16_t* GetName() override;
    [[nodiscard]] std::int32_t ReservedSlot7() override;
    [[nodiscard]] std::int32_t Subscribe(IOrnMsgChannelSink* sink, IOrnMsgHandle** out) override;
    [[nodiscard]] std::int32_t Listen(std::uint32_t address, IOrnMsgReceiver* receiver, IOrnMsgHandle** out,
                                      std::uint32_t budget, IOrnMsgAbort* abort) override;
    [[nodiscard]] std::int32_t CreateSender(IOrnMsgSender** out, std::uint32_t address) override;

private:
    // Must stay declared before m_id: the constructor moves the connection in here and then reads
    // the id from it.
    std::shared_ptr<Connection> m_conn;
    // GetConnectionId returns a pointer to this copy, so that pointer is valid only while the
    // channel lives.
    Guid m_id;
};

class MsgChannelMonitor final : public MsgRefCounted<IOrnMsgChannelMonitor> {
public:
    explicit MsgChannelMonitor(std::shared_ptr<Connection> conn);
    ~MsgChannelMonitor() override;
    [[nodiscard]] std::int32_t ListConnections(std::vector<Guid>& out, std::uint32_t budget,
                                               IOrnMsgAbort* abort) override;
    [[nodiscard]] std::int32_t ReservedSlot5() override;
    [[nodiscard]] std::int32_t ReservedSlot6() override;
    [[nodiscard]] std::int32_t GetConnectionAddresses(const Guid* connection, std::vector<std::uint32_t>& out,
                                                      std::uint32_t budget, IOrnMsgAbort* abort) override;
    [[nodiscard]] std::int32_t Subscribe(IOrnMsgConnectionSink* sink, IOrnMsgHandle** out) override;

private:
    std::shared_ptr<Connection> m_conn;
};

// Payload and option stay set between sends, so one block can be sent repeatedly. They are read
// and written without a lock, so calls on one sender must not overlap.
class MsgSender final : public MsgRefCounted<IOrnMsgSender> {
public:
    MsgSender(std::shared_ptr<Connection> conn, std::uint32_t address);
    [[nodiscard]] std::int32_t SetPayload(ConstBytes bytes) override;
    [[nodiscard]] std::int32_t SetOption(std::uint32_t option) override;
    [[nodiscard]] std::int32_t Send(IOrnMsgTargets* targets, std::uint32_t budget,
                                    std::vector<Guid>* delivered, IOrnMsgAbort* abort,
                                    std::uint32_t sendTimeout) override;

private:
    std::shared_ptr<Connection> m_conn;
    std::uint32_t m_address;
    std::uint32_t m_option = 0;
    std::vector<std::uint8_t> m_payload;
};

} // namespace ornmsg
