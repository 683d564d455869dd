// The vector instances shared across subsystems. Records owned by one
// subsystem (reply queues, XML frames, definition records) instantiate
// OrnVector next to their own type.
#pragma once

#include "base/OrnInterface.h"
#include "base/OrnVector.h"
#include "platform/sys/Guid.h"

#include <cstdint>

// A pair of 64-bit values: (id, value) pairs and other two-word records.
struct OrnU64Pair {
    std::uint64_t first;
    std::uint64_t second;
};

using ByteVector = OrnVector<std::uint8_t>;
using U16Vector = OrnVector<char16_t, OrnReservePolicy::AlwaysExact>;
using U32Vector = OrnVector<std::uint32_t>;
using PtrVector = OrnVector<void*, OrnReservePolicy::AlwaysGrowth>;
using QwordVector = OrnVector<std::uint64_t>;
using IdPairVector = OrnVector<OrnU64Pair>;
using Pair16Vector = OrnVector<OrnU64Pair>;
using GuidVector = OrnVector<GUID>;

// Owned interface pointers: erasing, shrinking or destroying releases them.
template <class I = IOrnRefCounted>
using InterfacePtrVector = OrnVector<OrnPtr<I>>;

// A byte block with a 32-bit tag: one entry of a wire record's reply list.
struct TaggedBlob {
    ByteVector bytes;
    std::uint32_t tag = 0;

    static void Swap(TaggedBlob& a, TaggedBlob& b) noexcept
    {
        a.bytes.Swap(b.bytes);
        std::swap(a.tag, b.tag);
    }
    static OrnCode Assign(TaggedBlob& target, const TaggedBlob& source) noexcept
    {
        const OrnCode code = target.bytes.Assign(source.bytes);
        if (OrnSucceeded(code)) {
            target.tag = source.tag;
        }
        return code;
    }
};

using TaggedBlobVector = OrnVector<TaggedBlob>;
