#include "base/crypto/CryptoLibraryScope.h"

#include "platform/crypto/OrnLibCrypto.h"
#include "platform/nt/ProcessHeap.h"

#include <new>
#include <thread>

struct CryptoLibraryScope::LibraryReference {
    std::atomic<std::uint32_t> count{1};
};

namespace {

using Reference = CryptoLibraryScope::LibraryReference;

// The records come from the process heap, where tests can make an
// allocation fail.
template <class T>
T* HeapNew()
{
    void* block = RtlAllocateHeap(RtlGetProcessHeap(), 0, sizeof(T));
    return block != nullptr ? new (block) T() : nullptr;
}

template <class T>
void HeapDelete(T* object)
{
    object->~T();
    RtlFreeHeap(RtlGetProcessHeap(), 0, object);
}

// Starts the library; null when memory runs out (nothing started then).
Reference* NewReference()
{
    auto* r = HeapNew<Reference>();
    if (r != nullptr) {
        OrnLibCryptoInit();
    }
    return r;
}

void ReleaseReference(Reference* r)
{
    if (r != nullptr && r->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        OrnLibCryptoCleanup();
        HeapDelete(r);
    }
}

struct Holder {
    std::uint8_t alive = 0;
    Reference* reference = nullptr;
};

// 0 none, 1 creating, 2 ready, 3 busy, 4 destroyed.
std::atomic<int> g_state{0};
Holder* g_holder = nullptr;

// Takes the holder (2 -> 3), creating it first when there is none; false
// when it was destroyed. A holder that could not be allocated stays absent
// (state 2, *holder null): the taker must still give the state back, and
// every scope then takes a reference of its own.
bool TakeHolder(Holder** holder)
{
    for (;;) {
        int state = g_state.load(std::memory_order_acquire);
        if (state == 0) {
            if (g_state.compare_exchange_strong(state, 1)) {
                Holder* created = HeapNew<Holder>();
                if (created != nullptr) {
                    created->reference = NewReference();
                    created->alive = 1;
                }
                g_holder = created;
                g_state.store(2, std::memory_order_release);
            }
            continue;
        }
        if (state == 2) {
            if (g_state.compare_exchange_strong(state, 3)) {
                *holder = g_holder;
                return true;
            }
            continue;
        }
        if (state == 4) {
            *holder = nullptr;
            return false;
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
    Holder* holder = nullptr;
    if (TakeHolder(&holder)) {
        if (holder != nullptr && holder->reference != nullptr) {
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
        HeapDelete(g_holder);
        g_holder = nullptr;
    }
    g_state.store(4, std::memory_order_release);
}

void ResetCryptoLibraryHolderForTesting()
{
    ShutdownCryptoLibraryHolder();
    g_state.store(0, std::memory_order_release);
}
