// A counted hold on the process-wide start-up of the crypto library: the
// library is started before the first use and cleaned up after the last.
#pragma once

#include <atomic>
#include <cstdint>

class CryptoLibraryScope {
public:
    CryptoLibraryScope();
    ~CryptoLibraryScope();
    CryptoLibraryScope(const CryptoLibraryScope&) = delete;
    CryptoLibraryScope& operator=(const CryptoLibraryScope&) = delete;

    struct LibraryReference;

private:
    std::uint8_t m_flag = 0;
    LibraryReference* m_reference = nullptr;
};

// Destroys the process-wide holder (module unload). Scopes made afterwards
// start the library on their own.
void ShutdownCryptoLibraryHolder();
// Lets the holder be created again after a shutdown (tests only).
void ResetCryptoLibraryHolderForTesting();

// Frees one libcrypto object with up to two clean-up functions.
class CryptoObjectGuard {
public:
    using CleanupFn = void (*)(void*);
    CryptoObjectGuard(void* object, CleanupFn first, CleanupFn second = nullptr)
        : m_object(object), m_first(first), m_second(second)
    {
    }
    virtual ~CryptoObjectGuard()
    {
        if (m_object != nullptr) {
            if (m_first != nullptr) {
                m_first(m_object);
            }
            if (m_second != nullptr) {
                m_second(m_object);
            }
            m_object = nullptr;
        }
    }
    CryptoObjectGuard(const CryptoObjectGuard&) = delete;
    CryptoObjectGuard& operator=(const CryptoObjectGuard&) = delete;

private:
    void* m_object;
    CleanupFn m_first;
    CleanupFn m_second;
};
