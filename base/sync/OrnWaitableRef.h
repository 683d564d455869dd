// Wait source over a system-library waitable.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/sync/IOrnWaitSource.h"
#include "platform/sys/OrnBasWaitable.h"

#include <cstdint>

class OrnWaitableRef : public IOrnWaitSource {
public:
    OrnWaitableRef() = default;
    // Destroys the waitable when it owns it.
    ~OrnWaitableRef() override;

    IOrnWaitSource* QueryInterface(std::uint32_t id, std::uint32_t version, std::uint32_t* known) override;
    void Release(const OrnAllocatorRef& allocator) override;
    // After following forwards: resource type 1 gives 1, type 3 gives 4, others 0.
    std::uint32_t GetKind() override;
    // Type 1: the handle; type 3: the handle only for its sub-kind 3.
    HANDLE GetHandle() override;
    bool IsUnflagged() override;

    // Binds a waitable, not owned. After following forwards its resource
    // type must be 0, 1, 3, 4 or 5, else 0xE0010054. A waitable owned
    // before is destroyed.
    [[nodiscard]] OrnCode Assign(OrnBasWaitable* waitable);

    OrnBasWaitable* Waitable() const { return m_waitable; }

private:
    OrnBasWaitable* m_waitable = nullptr;
    std::uint8_t m_owned = 0;
};
