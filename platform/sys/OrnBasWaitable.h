// Waitable kernel objects of the system library. A waitable holds one
// resource: its own handle (type 1), a forward to another waitable (type 2,
// followed until another type comes up) or another kind (3 to 5).
#pragma once

#include "platform/nt/NtTypes.h"

#include <cstdint>

class OrnBasWaitable {
public:
    enum ResourceType : std::uint8_t {
        ResourceNone = 0,
        ResourceHandle = 1,
        ResourceForward = 2,
    };

    OrnBasWaitable() = default;
    OrnBasWaitable(const OrnBasWaitable&) = delete;
    OrnBasWaitable& operator=(const OrnBasWaitable&) = delete;

    // Frees the resource; the object stays usable for a new one.
    virtual void Destroy();
    virtual ~OrnBasWaitable();

    std::uint8_t GetResourceType() const { return m_resourceType; }
    std::uint8_t GetSubKind() const { return m_subKind; }
    // The first flag byte.
    std::uint8_t GetFlags() const { return m_flags; }
    // The handle of a handle-type resource (and of kinds that carry one).
    HANDLE GetHandle() const { return m_handle; }
    // The waitable a forward points to; null for other types.
    OrnBasWaitable* GetForward() const { return m_resourceType == ResourceForward ? m_forward : nullptr; }

    // Follows forwards to the waitable that holds the resource; null when a
    // chain ends in nothing or loops.
    static const OrnBasWaitable* Follow(const OrnBasWaitable* waitable);

    // Turns this waitable into a forward to another one (null: no resource).
    void SetForward(OrnBasWaitable* target);

    // Closes an owned handle and clears the resource.
    void FreeResource();

protected:
    // Takes ownership of a handle as the resource (type 1).
    void SetOwnedHandle(HANDLE handle);
    // Any other kind of resource; its handle is not owned.
    void SetResource(std::uint8_t type, std::uint8_t subKind, HANDLE handle);
    // Waits on the resolved handle: 0, 0xA0010004 on time-out, else a failure.
    [[nodiscard]] std::int32_t WaitHandle(std::int32_t ms) const;

    std::uint8_t m_flags = 0;

private:
    std::uint8_t m_resourceType = ResourceNone;
    std::uint8_t m_subKind = 0;
    bool m_ownsHandle = false;
    HANDLE m_handle = nullptr;
    OrnBasWaitable* m_forward = nullptr;
};
