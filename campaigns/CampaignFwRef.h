// A holder of one counted reference to a framework object (IFwRefCounted),
// released when the holder goes or is reset. Not thread-safe by itself:
// owners guard it as they guard their other fields.
#pragma once

#include "platform/framework/FwObject.h"

#include <utility>

template <class T>
class CampaignFwRef {
public:
    CampaignFwRef() = default;
    ~CampaignFwRef() { Reset(); }
    CampaignFwRef(const CampaignFwRef&) = delete;
    CampaignFwRef& operator=(const CampaignFwRef&) = delete;

    // Releases what was held and hands out the slot for a new reference.
    T** Out()
    {
        Reset();
        return &m_p;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void Reset()
    {
        if (T* p = std::exchange(m_p, nullptr)) {
            p->Release();
        }
    }

private:
    T* m_p = nullptr;
};
