// A process-wide instance created on first use and destroyed when the module
// unloads. Lock-free apart from a short busy state that serialises copying
// the reference out; creation happens at most once however many threads ask.
//
// Ref is a reference with value semantics: default-constructible empty,
// copyable (copying adds a reference), with `OrnCode CreateInstance()` that
// makes a fresh instance (leaving the reference as it was on failure) and
// `Release()`.
//
// The storage is constant-initialised (zero at load) and has no destructor of
// its own: the destruction step is run by an OrnSingletonUnloadHook, so that
// hooks declared in one place run in the reverse of their declaration order.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnBasThread.h"

#include <atomic>
#include <cstdint>
#include <new>

template <class Ref>
class OrnLazySingleton {
public:
    enum State : std::int32_t { kNone = 0, kCreating = 1, kReady = 2, kBusy = 3, kDestroyed = 4 };

    constexpr OrnLazySingleton() noexcept = default;
    OrnLazySingleton(const OrnLazySingleton&) = delete;
    OrnLazySingleton& operator=(const OrnLazySingleton&) = delete;

    // The shared instance; after destruction (or when it could not be made)
    // a private instance that the caller owns alone. An empty reference only
    // when even the private instance could not be made.
    Ref Instance()
    {
        Ref result;
        std::int32_t seen = Exchange(kReady, kReady);
        for (;;) {
            if (seen < kReady && Exchange(kNone, kCreating) == kNone) {
                Create();
            }
            const std::int32_t previous = Exchange(kReady, kBusy);
            if (previous == kReady || previous == kDestroyed) {
                Holder* holder = m_holder.load(std::memory_order_acquire);
                if (holder != nullptr) {
                    result = holder->instance;
                }
                Exchange(kBusy, kReady); // in state 4 this changes nothing
                break;
            }
            if (previous == kNone) {
                seen = kNone;
                continue;
            }
            OrnBasThread::Sleep(0); // creating or busy: let the other caller finish
            seen = kReady;
        }
        if (!IsSet(result)) {
            // Destroyed or never made: a private instance, freed with the reference.
            (void)result.CreateInstance();
        }
        return result;
    }

    // Releases the instance for good; later callers get private instances.
    // Also accepts a singleton that was never used, or was destroyed already.
    void DestroyAtUnload() noexcept
    {
        for (;;) {
            const std::int32_t a = Exchange(kNone, kBusy);
            const std::int32_t b = Exchange(kReady, kBusy);
            if (a == kNone || b == kReady || a == kDestroyed) {
                break;
            }
            OrnBasThread::Sleep(0);
        }
        Holder* holder = m_holder.load(std::memory_order_acquire);
        if (holder != nullptr) {
            holder->alive = 0;
            holder->instance.Release();
            m_holder.store(nullptr, std::memory_order_release);
            delete holder;
        }
        Exchange(kBusy, kDestroyed);
    }

    std::int32_t StateForTesting() const noexcept { return m_state.load(); }
    bool HasHolderForTesting() const noexcept { return m_holder.load() != nullptr; }

private:
    struct Holder {
        std::uint8_t alive = 0;
        Ref instance;
    };

    template <class R>
    static bool IsSet(const R& ref) noexcept
    {
        return static_cast<bool>(ref);
    }

    // Compare-and-exchange that returns the value it found.
    std::int32_t Exchange(std::int32_t expected, std::int32_t desired) noexcept
    {
        m_state.compare_exchange_strong(expected, desired, std::memory_order_acq_rel);
        return expected;
    }

    void Create()
    {
        Holder* holder = new (std::nothrow) Holder();
        if (holder != nullptr) {
            m_holder.store(holder, std::memory_order_release);
            try {
                (void)holder->instance.CreateInstance();
            } catch (...) {
                // Abandoned: a later caller tries again.
                m_holder.store(nullptr, std::memory_order_release);
                delete holder;
                m_state.fetch_sub(1, std::memory_order_acq_rel);
                throw;
            }
            holder->alive = 1;
        }
        m_state.fetch_add(1, std::memory_order_acq_rel);
    }

    std::atomic<std::int32_t> m_state{kNone};
    std::atomic<Holder*> m_holder{nullptr};
};

// Runs one singleton's destruction step when the module's static data is torn
// down. Define the hooks of a module in one translation unit, in declaration
// order: the runtime destroys them in reverse.
template <class Singleton>
class OrnSingletonUnloadHook {
public:
    OrnSingletonUnloadHook() noexcept = default;
    OrnSingletonUnloadHook(const OrnSingletonUnloadHook&) = delete;
    OrnSingletonUnloadHook& operator=(const OrnSingletonUnloadHook&) = delete;
    ~OrnSingletonUnloadHook() { Singleton::DestroyAtUnload(); }
};
