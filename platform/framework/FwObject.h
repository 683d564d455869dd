// Counted objects of the framework stand-ins. The platform layer sits below
// base/, so it has its own root with the same slot order (destructor,
// AddRef, Release); base/'s OrnPtr works with it unchanged.
#pragma once

#include <atomic>
#include <cstdint>

class IFwRefCounted {
public:
    virtual ~IFwRefCounted() = default;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
};

template <class... Interfaces>
class FwRefCounted : public Interfaces... {
public:
    FwRefCounted() = default;
    FwRefCounted(const FwRefCounted&) = delete;
    FwRefCounted& operator=(const FwRefCounted&) = delete;

    std::uint32_t AddRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override
    {
        const std::uint32_t old = m_count.fetch_sub(1, std::memory_order_acq_rel);
        if (old == 1) {
            delete this;
        }
        return old - 1;
    }

protected:
    ~FwRefCounted() override = default;

private:
    std::atomic<std::uint32_t> m_count{1};
};
