// A settable abort for the dispatcher's blocking operations: once set, every
// wait that was handed it ends with the abort code.
#pragma once

#include "platform/framework/msgdisp/OrnMsgTypes.h"

#include <map>
#include <mutex>

namespace ornmsg {

class OrnMsgAbortFlag final : public IOrnMsgAbort {
public:
    OrnMsgAbortFlag() = default;
    ~OrnMsgAbortFlag() = default;
    OrnMsgAbortFlag(const OrnMsgAbortFlag&) = delete;
    OrnMsgAbortFlag& operator=(const OrnMsgAbortFlag&) = delete;

    void Set();
    void Reset();

    bool IsSet() override;
    std::uint64_t AddWaker(WakeFn fn, void* context) override;
    void RemoveWaker(std::uint64_t cookie) override;

private:
    std::mutex m_lock;
    bool m_set = false;
    std::uint64_t m_next = 1;
    std::map<std::uint64_t, std::pair<WakeFn, void*>> m_wakers;
};

} // namespace ornmsg
