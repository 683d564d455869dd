#include "base/crypto/CryptoLibraryScope.h"

#include "platform/crypto/OrnLibCrypto.h"

#include <new>
#include <thread>

struct CryptoLibraryScope::LibraryReference {
    std::atomic<std::uint32_t> count{1};
};

namespace {

using Reference = CryptoLibraryScope::LibraryReference;

// Starts the library; null when memory runs out (nothing started then).
Reference* NewReference()
{
    auto* r = new (std::nothrow) Reference();
    if (r != nullptr) {
        OrnLibCryptoInit();
    }
    return r;
}

void ReleaseReference(Reference* r)
{
    if (r != nullptr && r->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        OrnLibCryptoCleanup();
        delete r;
    }
}

struct Holder {
    std::uint8_t alive = 0;
    Reference* reference = nullptr;
};

// 0 none, 1 creating, 2 ready, 3 busy, 4 destroyed.
std::atomic<int> g_state{0};
Holder* g_holder = nullptr;

// Takes the holder (2 -> 3), creating it first when there is none. Null when
// it was destroyed.
Holder* TakeHolder()
{
    for (;;) {
        int state = g_state.load(std::memory_order_acquire);
        if (state == 0) {
            if (g_state.compare_exchange_strong(state, 1)) {
                auto* holder = new (std::nothrow) Holder();
                if (holder != nullptr) {
                    holder->reference = NewReference();
                    holder->alive = 1;
                }
                g_holder = holder;
                g_state.store(2, std::memory_order_release);
            }
            continue;
        }
        if (state == 2) {
            if (g_state.compare_exchange_strong(state, 3)) {
                return g_holder;
            }
            continue;
        }
        if (state == 4) {
            return nullptr;
        }
        std::this_thread::yield(); // 1 or 3: another thread is inside
    }
}

void GiveHolderBack()
{
    g_state.store(2, std::memory_order_release);
}

} // namespace

CryptoLibraryScope::CryptoLibraryScope()
{
    if (Holder* holder = TakeHolder()) {
        if (holder->reference != nullptr) {
            holder->reference->count.fetch_add(1, std::memory_order_relaxed);
            m_reference = holder->reference;
        }
        GiveHolderBack();
    }
    if (m_reference == nullptr) {
        m_reference = NewReference();
    }
}

CryptoLibraryScope::~CryptoLibraryScope()
{
    ReleaseReference(m_reference);
}

void ShutdownCryptoLibraryHolder()
{
    for (;;) {
        int state = g_state.load(std::memory_order_acquire);
        if (state == 4) {
            return;
        }
        if ((state == 0 || state == 2) && g_state.compare_exchange_strong(state, 3)) {
            break;
        }
        std::this_thread::yield();
    }
    if (g_holder != nullptr) {
        g_holder->alive = 0;
        ReleaseReference(g_holder->reference);
        delete g_holder;
        g_holder = nullptr;
    }
    g_state.store(4, std::memory_order_release);
}

void ResetCryptoLibraryHolderForTesting()
{
    ShutdownCryptoLibraryHolder();
    g_state.store(0, std::memory_order_release);
}
