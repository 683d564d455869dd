// Component factories: small stateless objects that make the components of
// the system, each kind living in a lazy singleton (dependency injection
// through singletons). A factory object is an operation table (the kind's
// virtual creating operations; no virtual destructor) and an atomic count;
// its reference holder frees it when the count reaches 0.
#pragma once

#include "base/core/OrnLazySingleton.h"
#include "base/core/ResultCodes.h"

#include <atomic>
#include <concepts>
#include <cstdint>
#include <new>
#include <utility>

class CQComponentFactory {
public:
    void AddRef() noexcept;
    // Drops one reference; true when it was the last.
    bool DropRef() noexcept;
    std::uint32_t RefCountForTesting() const noexcept { return m_refCount.load(); }

protected:
    CQComponentFactory() noexcept = default;
    ~CQComponentFactory() = default;
    CQComponentFactory(const CQComponentFactory&) = delete;
    CQComponentFactory& operator=(const CQComponentFactory&) = delete;

private:
    std::atomic<std::uint32_t> m_refCount{1};
};

// Reference to a factory object of kind X, with value semantics. X is final
// and derives from CQComponentFactory.
template <class X>
class CQFactoryRef {
public:
    CQFactoryRef() noexcept = default;
    ~CQFactoryRef() { Release(); }
    CQFactoryRef(const CQFactoryRef& other) noexcept : m_factory(other.m_factory)
    {
        if (m_factory != nullptr) {
            m_factory->AddRef();
        }
    }
    CQFactoryRef(CQFactoryRef&& other) noexcept : m_factory(std::exchange(other.m_factory, nullptr)) {}
    // Same object: nothing; otherwise release the old one, then share the source's.
    CQFactoryRef& operator=(const CQFactoryRef& other) noexcept
    {
        if (m_factory != other.m_factory) {
            Release();
            m_factory = other.m_factory;
            if (m_factory != nullptr) {
                m_factory->AddRef();
            }
        }
        return *this;
    }
    CQFactoryRef& operator=(CQFactoryRef&& other) noexcept
    {
        if (this != &other) {
            Release();
            m_factory = std::exchange(other.m_factory, nullptr);
        }
        return *this;
    }

    // Subtracts 1; at 0 frees the object. The reference becomes empty.
    void Release() noexcept
    {
        X* factory = std::exchange(m_factory, nullptr);
        if (factory != nullptr && factory->DropRef()) {
            delete factory;
        }
    }

    // A new factory object with count 1 replaces what the reference held;
    // 0xE0010001 (reference unchanged) when memory runs out.
    [[nodiscard]] OrnCode CreateInstance() noexcept
    {
        X* factory = new (std::nothrow) X();
        if (factory == nullptr) {
            return rc::OutOfMemory;
        }
        Release();
        m_factory = factory;
        return rc::Ok;
    }

    X* Get() const noexcept { return m_factory; }
    explicit operator bool() const noexcept { return m_factory != nullptr; }

private:
    X* m_factory = nullptr;
};

// The getters of one factory kind, generated from this template. Tag tells
// apart two singletons of one kind (one per using component).
template <class X, class Tag = X>
class CQFactorySingleton {
public:
    static CQFactoryRef<X> Instance() { return s_singleton.Instance(); }

    // Non-owning pointer, valid while the singleton is ready (until unload):
    // the singleton's own reference keeps the object alive.
    static X* GetRaw()
    {
        CQFactoryRef<X> ref = Instance();
        return ref.Get();
    }

    static void DestroyAtUnload() noexcept { s_singleton.DestroyAtUnload(); }

    static OrnLazySingleton<CQFactoryRef<X>>& SingletonForTesting() noexcept { return s_singleton; }

private:
    static constinit inline OrnLazySingleton<CQFactoryRef<X>> s_singleton{};
};

// Declares the raw getter of a kind, named Get + the kind without "CQ":
// CQ_FACTORY_RAW_GETTER(MainServiceFactory) declares GetMainServiceFactory().
#define CQ_FACTORY_RAW_GETTER(Name)                                                                          \
    inline CQ##Name* Get##Name() { return CQFactorySingleton<CQ##Name>::GetRaw(); }

// The common shape of every creating operation: allocate without throwing,
// construct with the arguments in order, read the construction status when
// the class keeps one (a negative status destroys the object and is
// returned), hand the one reference to the caller. The out pointer is left
// untouched on failure.
template <class T, class Out, class... Args>
[[nodiscard]] OrnCode CQCreateComponent(Out** out, Args&&... args) noexcept
{
    T* component = new (std::nothrow) T(std::forward<Args>(args)...);
    if (component == nullptr) {
        return rc::OutOfMemory;
    }
    if constexpr (requires(const T& t) {
                      { t.ConstructionStatus() } -> std::convertible_to<OrnCode>;
                  }) {
        const OrnCode status = component->ConstructionStatus();
        if (OrnFailed(status)) {
            if constexpr (requires { component->Release(); }) {
                component->Release(); // the creator's reference is the only one
            } else {
                delete component;
            }
            return status;
        }
    }
    *out = component;
    return rc::Ok;
}
