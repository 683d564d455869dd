// The event that the messaging objects wait on: manual- or auto-reset, set
// and reset from any thread. It also serves the dispatcher as an abort
// (IOrnMsgAbort), and wakes the message waiter through a registered waker.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/msgdisp/OrnMsgTypes.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

class CQMsgEvent final : public ornmsg::IOrnMsgAbort {
public:
    CQMsgEvent(bool manualReset, bool initiallySet) : m_manual(manualReset), m_set(initiallySet) {}
    ~CQMsgEvent() = default;
    CQMsgEvent(const CQMsgEvent&) = delete;
    CQMsgEvent& operator=(const CQMsgEvent&) = delete;

    void Set();
    void Reset();
    // An auto-reset event is cleared by the wait or take that sees it set.
    bool TryTake();
    // 0 when set, 0xA0010004 when the time-out (ms, 0xFFFFFFFF: none) ran out.
    [[nodiscard]] OrnCode Wait(std::uint32_t timeoutMs);

    // IOrnMsgAbort: IsSet does not clear an auto-reset event.
    bool IsSet() override;
    std::uint64_t AddWaker(WakeFn fn, void* context) override;
    void RemoveWaker(std::uint64_t cookie) override;

private:
    const bool m_manual;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_set;
    std::uint64_t m_nextCookie = 1;
    std::map<std::uint64_t, std::pair<WakeFn, void*>> m_wakers;
};
