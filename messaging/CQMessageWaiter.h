// Wait-on-any over tagged waitables: Wait reports the id of the first set
// one (in the order they were added) or 0xA0010004 when the time-out runs
// out. Our own events are taken (an auto-reset one is cleared); any other
// waitable, such as a caller's abort, is only looked at.
#pragma once

#include "messaging/CQMsgEvent.h"
#include "messaging/RequestRoutingTypes.h"
#include "platform/framework/log/OrnLogger.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class CQMessageWaiter final : public OrnRefCounted<IOrnRefCounted> {
public:
    [[nodiscard]] static OrnCode Create(CQMessageWaiter** out, OrnLogger* logger);

    // 0xE0010002 for a null event or one added already.
    [[nodiscard]] virtual OrnCode Add(ornmsg::IOrnMsgAbort* waitable, std::uint32_t id);
    virtual void Clear();
    // 0xE0010002 with nothing to wait on.
    [[nodiscard]] virtual OrnCode Wait(std::uint32_t* id, std::uint32_t timeoutMs);

private:
    CQMessageWaiter() = default;
    ~CQMessageWaiter() override { Clear(); }
    static void Wake(void* self);

    struct Item {
        ornmsg::IOrnMsgAbort* waitable;
        CQMsgEvent* event; // when it is one of ours
        std::uint32_t id;
        std::uint64_t cookie;
    };
    OrnLogger* m_logger = nullptr;
    std::mutex m_itemsLock;
    std::vector<Item> m_items;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_woken = false;
};
