// One connection of a dispatcher object to the broker: a channel or a
// channel monitor. A reader thread takes the broker's frames: replies wake
// the caller that waits for them, delivered blocks and connection events
// are handed to the delivery pool, or run on the reader thread itself for
// callbacks that say they never block (IOrnMsgInlineCallbacks). A watching
// monitor keeps the addresses of every connection from the broker's events.
// Registrations (listens, sinks) keep the connection alive; ending one waits
// only for its callbacks that are running: callbacks still queued are
// dropped, so no release ever waits for a free delivery thread.
#pragma once

#include "platform/framework/msgdisp/OrnMsgDeliveryPool.h"
#include "platform/framework/msgdisp/OrnMsgFrame.h"
#include "platform/framework/msgdisp/OrnMsgInterfaces.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

    bool inlineCalls = false; // run on the reader thread
    std::mutex lock;
    std::condition_variable idle;
    std::size_t running = 0; // callbacks started and not yet returned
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

    // Shared by a dispatcher's connections to one channel.
    //
    // Unlistens: an unlisten does not wait for the broker (it applies it in
    // order with the connection's later frames). The count of those not yet
    // answered lets this process's monitors wait for them before they
    // answer, so that this process never sees an address it gave up.
    //
    // Retiring addresses: an address whose last listener left is given up
    // only after a short grace time, and taken back without a word to the
    // broker when a listener comes again meanwhile (a call listens on its
    // reply address for each request). A thread of the dispatcher gives up
    // what stayed unused (within a second at most); a monitor's question
    // gives up everything first.
    struct ChannelClock {
        // How long an address without listeners stays listened at the
        // broker, in case a listener comes again (a call listens on its
        // reply address for each request it sends).
        static constexpr std::chrono::milliseconds kRetireGraceTime{200};

        std::mutex lock;
        std::condition_variable settled;
        std::size_t unanswered = 0;
        // The latest stamp of the channel this process heard from the
        // broker: a monitor's table answers once it has reached it.
        std::atomic<std::uint64_t> heard{0};

        void Hear(std::uint64_t stamp);
        std::uint64_t Heard() const { return heard.load(std::memory_order_acquire); }
        void Begin();
        void End(std::size_t n = 1);
        // For a question about one of this process's connections on the
        // channel: gives up every retiring address, then waits until the
        // unlistens are answered. False when the budget ran out first.
        bool WaitSettled(const Guid& about, std::uint32_t budget);
        // The ids of this process's connections on the channel.
        void AddOwn(const Guid& id);
        void RemoveOwn(const Guid& id);

        // False when nobody would give the address up later (no retiring
        // thread): the caller then gives it up at once.
        bool Retire(const std::weak_ptr<Connection>& connection);
        void StartRetirer();
        // Gives up every retiring address and ends the thread.
        void StopRetirer();

    private:
        void FlushAll();
        void RetireLoop();
        std::condition_variable wake;
        std::vector<std::weak_ptr<Connection>> retiring;
        std::thread retirer;
        std::set<Guid, GuidLess> own;
        bool retirerRunning = false;
    };

    // Connects, greets and reads the broker's answer, all within the open
    // time-out (5 s): 0xA0010004 when it runs out, 0xE0070005 when the
    // socket may not be used, 0xE00704C9 when nobody listens or the broker
    // hangs up, the broker's own code when it refuses.
    [[nodiscard]] static std::int32_t Open(const std::string& socketPath, std::uint8_t kind,
                                           const std::u16string& channel, std::shared_ptr<DeliveryPool> pool,
                                           std::shared_ptr<ChannelClock> clock,
                                           std::shared_ptr<Connection>& out);
    // Replaces the open time-out of the whole process (0: the default).
    static void SetOpenTimeoutForTesting(std::uint32_t ms);
    ~Connection();

    const Guid& Id() const { return m_id; }
    const std::u16string& ChannelName() const { return m_channel; }

    // Sends a request frame (built with NewRequest) and waits for its reply.
    std::uint32_t NextSeq() { return m_nextSeq.fetch_add(1) + 1; }
    // watch: the request is WatchEvents, whose answer fills the table.
    // stamped: the answer ends with the channel's stamp.
    [[nodiscard]] std::int32_t Request(std::uint32_t seq, FrameWriter& frame, std::uint32_t budget,
                                       IOrnMsgAbort* abort, Reply& reply, bool watch = false,
                                       bool stamped = false);
    // Writes a frame the broker does not answer.
    bool Post(FrameWriter& frame) { return Write(frame.Finish()); }

    [[nodiscard]] std::int32_t Listen(std::uint32_t address, IOrnMsgReceiver* receiver, std::uint32_t budget,
                                      IOrnMsgAbort* abort, IOrnMsgHandle** out);
    [[nodiscard]] std::int32_t SubscribeChannel(IOrnMsgChannelSink* sink, IOrnMsgHandle** out);
    [[nodiscard]] std::int32_t SubscribeConnections(IOrnMsgConnectionSink* sink, IOrnMsgHandle** out);

    // Before a question about a connection's addresses: when it is one of
    // this process's, waits until its unlistens on the channel are answered.
    bool WaitSettled(const Guid& about, std::uint32_t budget)
    {
        return OnReaderThread() || m_clock->WaitSettled(about, budget);
    }
    // True on this connection's reader thread.
    bool OnReaderThread() const { return std::this_thread::get_id() == m_readerId.load(); }
    // From the table of a watching monitor: the ids present, or one
    // connection's addresses (NotFound when absent). False when the monitor
    // does not watch yet, or its table did not catch up within the budget
    // (a short wait at most): the caller then asks the broker.
    bool LocalConnections(std::vector<Guid>& out, std::uint32_t budget);
    bool LocalAddresses(const Guid& id, std::vector<std::uint32_t>& out, std::int32_t& result,
                        std::uint32_t budget);

    // Ends the connection; sinks still subscribed hear the channel close.
    void Close();
    // Called by a handle's last Release.
    void Unregister(const std::shared_ptr<Registration>& reg);
    // Gives up retiring addresses whose grace time is over (all of them when
    // told); true while some are still retiring or were taken back since the
    // last look (the retiring thread keeps looking at the connection);
    // `retires` tells whether some are still retiring.
    bool FlushRetiring(bool all, bool* retires = nullptr);

private:
    Connection() = default;
    // A request waiting for the broker's answer.
    struct Pending {
        bool done = false;
        bool stamped = false; // the answer ends with the channel's stamp
        bool watch = false;   // the answer fills the monitor's table
        bool counted = false; // a listen or unlisten counted on the clock
        Reply reply;
        // Only the threads waiting for this answer wake for it: with many
        // requests in flight on one connection, a shared wake-up would rouse
        // every waiter for every answer.
        std::condition_variable cv;
    };
    struct AddressState {
        std::size_t count = 0;
        std::shared_ptr<Pending> listenAck;
        bool retiring = false; // no listener left; given up after the grace time
        // Listened again while retiring since the retiring thread last
        // looked: the connection stays on its list, so that the next release
        // costs that thread no wake-up.
        bool retaken = false;
        std::chrono::steady_clock::time_point retireAt;
    };

    void ReaderLoop();
    using InlineCalls =
        std::vector<std::pair<std::shared_ptr<Registration>, std::function<void(Registration&)>>>;
    // False: the stream is broken and the connection ends. One handler per
    // kind of frame the broker sends; `r` stands after the sequence number.
    bool HandleFrame(const std::uint8_t* data, std::size_t size, InlineCalls& inlineCalls);
    bool HandleReply(std::uint32_t seq, const std::uint8_t* data, std::size_t size, FrameReader& r);
    bool HandleDeliver(const std::uint8_t* data, std::size_t size, FrameReader& r, InlineCalls& inlineCalls);
    bool HandleEvent(const std::uint8_t* data, std::size_t size, FrameReader& r, InlineCalls& inlineCalls);
    // Caller holds m_lock: the table from a WatchEvents answer.
    void FillTable(FrameReader& fields, std::uint64_t stamp);
    bool Unread() const;
    void SendUnlisten(std::uint32_t address); // caller holds m_lock
    void OnClosed();
    [[nodiscard]] std::int32_t WaitPending(const std::shared_ptr<Pending>& p, std::uint32_t budget,
                                           IOrnMsgAbort* abort, Reply& reply);
    bool Write(const std::vector<std::uint8_t>& frame);
    // Caller holds m_lock. Inline registrations' calls go to `inlineCalls`,
    // to be run once m_lock is released.
    void PostCall(const std::shared_ptr<Registration>& reg, const Guid& key,
                  std::function<void(Registration&)> call, InlineCalls* inlineCalls, bool ordered = true);
    static void RunInline(InlineCalls& calls);
    void ApplyEvent(std::uint32_t kind, const Guid& who, std::vector<std::uint32_t> addresses);

    int m_fd = -1;
    std::uint8_t m_kind = 0;
    Guid m_id{};
    std::u16string m_channel;
    std::shared_ptr<DeliveryPool> m_pool;
    std::thread m_reader;
    std::atomic<std::thread::id> m_readerId{};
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
    // A watching monitor's view of the channel, kept from the broker's events.
    bool m_tableValid = false;
    std::map<Guid, std::vector<std::uint32_t>, GuidLess> m_table;
    // The ids in the table, made when asked after a change: every call
    // subscribes a sink that is told them, and lists them.
    std::shared_ptr<const std::vector<Guid>> m_present;
    const std::shared_ptr<const std::vector<Guid>>& Present(); // caller holds m_lock
    std::shared_ptr<ChannelClock> m_clock;
    std::size_t m_unanswered = 0; // this connection's share of the clock's count
    bool m_retireListed = false;  // known to the retiring thread

    std::uint64_t m_tableStamp = 0; // the stamp the table has reached
    bool m_readerBusy = false;      // the reader handles bytes it took
    // Caller holds m_lock (in g); may wait up to a short time.
    bool TableCurrent(std::unique_lock<std::mutex>& g, std::uint32_t budget);
};

} // namespace ornmsg
