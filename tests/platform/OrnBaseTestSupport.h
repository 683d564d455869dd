// Helpers of the framework base module tests: an output string, the module
// created the way the product creates it, and a change sink that counts.
#pragma once

#include "platform/framework/base/IOrnBaseModule.h"
#include "platform/sys/IOrnString.h"
#include "platform/framework/OrnBasObjectFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace ornbasetest {

class TextOut final : public IOrnString {
public:
    void DoNothing() override {}
    const char16_t* GetData() override { return text.c_str(); }
    std::uint64_t GetLength() override { return text.size(); }
    std::int32_t Assign(const char16_t* data, std::uint64_t n) override
    {
        if (data == nullptr) {
            text.clear();
        } else if (n == ~std::uint64_t{0}) {
            text.assign(data);
        } else {
            text.assign(data, n);
        }
        return 0;
    }
    std::u16string text;
};

// A counted pointer for the tests; releases on scope exit.
template <class T>
class Ref {
public:
    Ref() = default;
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T** Out()
    {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    void Reset()
    {
        if (m_p != nullptr) {
            m_p->Release();
            m_p = nullptr;
        }
    }

private:
    T* m_p = nullptr;
};

// The module through the object factory under {"Framework", "Common",
// "ravoredurer", iid}.
inline FwCode CreateModule(IOrnBaseModule** module, const OrnGuid& iid = kIidOrnBaseModule)
{
    IOrnBasObjectFactory5* factory = nullptr;
    FwCode rc = GetOrnBasObjectFactory(5, &factory);
    if (OrnFailed(rc)) {
        return rc;
    }
    const ComponentDescriptor descriptor{u"Framework", u"Common", u"ravoredurer", &iid};
    void* object = nullptr;
    rc = factory->CreateFromDescriptor(descriptor, &object);
    factory->Release();
    *module = static_cast<IOrnBaseModule*>(object);
    return rc;
}

// Counts its calls; tests wait for a count with a generous deadline instead
// of sleeping.
class CountingSink final : public IOrnBaseChangeSink {
public:
    FwCode OnChanged() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_calls;
        m_changed.notify_all();
        return 0;
    }
    bool WaitFor(int calls, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_calls >= calls; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
};

} // namespace ornbasetest
