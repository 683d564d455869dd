// The map and set instances shared across subsystems. Maps whose values are
// records of one subsystem instantiate OrnMap next to their own type.
#pragma once

#include "base/OrnInterface.h"
#include "base/OrnMap.h"
#include "platform/sys/Guid.h"

#include <cstdint>
#include <utility>

// Connection sets of message calls, parameter sets of the request routing.
using GuidSet = OrnSet<GUID>;
// Sets of pointers and handles, as 64-bit values.
using PtrSet = OrnSet<std::uint64_t>;

// Two owned interface pointers: copied with AddRef first, released when the
// holder is destroyed.
template <class A, class B>
struct OwnedInterfacePair : InterfacePair<A, B> {
    OwnedInterfacePair() noexcept = default;
    OwnedInterfacePair(const OwnedInterfacePair&) = delete;
    OwnedInterfacePair& operator=(const OwnedInterfacePair&) = delete;
    ~OwnedInterfacePair()
    {
        ReleaseInterfacePtr(this->second);
        ReleaseInterfacePtr(this->first);
    }

    static void Swap(OwnedInterfacePair& a, OwnedInterfacePair& b) noexcept
    {
        std::swap(a.first, b.first);
        std::swap(a.second, b.second);
    }
    static void Assign(OwnedInterfacePair& target, const OwnedInterfacePair& source) noexcept
    {
        InterfacePair<A, B>::Assign(target, source);
    }
};

// Request address -> (handler list, listen handle) of the request routing.
template <class A, class B>
using U32Map = OrnMap<std::uint32_t, OwnedInterfacePair<A, B>>;
