/*
 * Keeps one table of open channels for the process and calls their listeners by channel name.
 * OpenChannel adds an entry and hands back a counted handle; destroying that handle takes the
 * entry out and closes it. A delivery copies the matching entries under the table lock and then
 * calls each listener under that entry's own call lock. Nothing here waits for a call lock while
 * holding the table lock, so a listener may itself open or release channels.
 */
#include "platform/framework/base/OrnBaseChannelService.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr std::uint32_t kMaxIdentityBytes = 1024;

// Shared by the table, the handle and running deliveries, so a delivery can still lock an entry
// that was just released. The listener is a bare pointer: it must stay alive until the release of
// its channel has returned.
struct Entry {
    ornbase::OpenChannelInfo info;
    IOrnBaseChannelListener* listener;
    // Held while the listener is called; a release waits for it.
    std::mutex call;
    // The thread in the listener, if any: read by a release without the call
    // lock, to tell a release from inside the call (which must not wait).
    std::atomic<std::thread::id> caller{};
    // Read and written only under the call lock.
    bool open = true;
};

struct Table {
    std::mutex lock;
    std::vector<std::shared_ptr<Entry>> entries;
};

Table& Channels()
{
    static Table* table = new Table(); // lives for the process: released channels may outlive statics
    return *table;
}

class Channel final : public FwRefCounted<IFwRefCounted> {
public:
    explicit Channel(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}

protected:
    ~Channel() override
    {
        {
            Table& table = Channels();
            std::lock_guard<std::mutex> guard(table.lock);
            auto& v = table.entries;
            v.erase(std::remove(v.begin(), v.end(), m_entry), v.end());
        }
        // This thread already holds the call lock here, so locking it again would hang; for the
        // same reason the flag may be written directly.
        if (m_entry->caller.load() == std::this_thread::get_id()) {
            m_entry->open = false; // released from inside its own call
            return;
        }
        // Waits for a call running on another thread; once the flag is down, a delivery that
        // copied the entry earlier skips it.
        std::lock_guard<std::mutex> call(m_entry->call);
        m_entry->open = false;
    }

private:
    std::shared_ptr<Entry> m_entry;
};

} // namespace

FwCode OrnBaseChannelService::OpenChannel(const char* name, std::uint32_t nameLength, const std::uint8_t* identity,
                                          std::uint32_t identityLength, IOrnBaseChannelListener* listener,
                                          IFwRefCounted** channel)
{
    if (channel == nullptr) {
        return fwrc::BadArgument;
    }
    *channel = nullptr;
    if (name == nullptr || nameLength != 3 || listener == nullptr || identityLength > kMaxIdentityBytes ||
        (identity == nullptr && identityLength != 0)) {
        return fwrc::BadArgument;
    }
    auto entry = std::make_shared<Entry>();
    entry->info.name.assign(name, nameLength);
    entry->info.identity.assign(identity, identity + identityLength);
    entry->listener = listener;
    auto* made = new (std::nothrow) Channel(entry);
    if (made == nullptr) {
        return fwrc::OutOfMemory;
    }
    {
        Table& table = Channels();
        std::lock_guard<std::mutex> guard(table.lock);
        table.entries.push_back(entry);
    }
    *channel = made;
    return fwrc::Ok;
}

namespace ornbase {

std::vector<OpenChannelInfo> ListOpenChannels()
{
    Table& table = Channels();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<OpenChannelInfo> out;
    for (const auto& e : table.entries) {
        out.push_back(e->info);
    }
    return out;
}

std::size_t DeliverChannelEvent(const std::string& name)
{
    std::vector<std::shared_ptr<Entry>> targets;
    {
        Table& table = Channels();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& e : table.entries) {
            if (e->info.name == name) {
                targets.push_back(e);
            }
        }
    }
    std::size_t called = 0;
    for (const auto& e : targets) {
        std::lock_guard<std::mutex> call(e->call);
        if (!e->open) {
            continue;
        }
        e->caller.store(std::this_thread::get_id());
        e->listener->OnChannelEvent();
        // Cleared before the call lock goes, or a later release on this thread would pass for one
        // from inside the call.
        e->caller.store(std::thread::id());
        ++called;
    }
    return called;
}

} // namespace ornbase
