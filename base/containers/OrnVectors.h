// The vector instances shared across subsystems. Records owned by one
// subsystem (reply queues, XML frames, definition records) instantiate
// OrnVector next to their own type.
#pragma once

#include "base/containers/OrnVector.h"
#include "base/core/OrnInterface.h"
#include "base/strings/OrnWideString.h"
#include "base/strings/StringPair.h"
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
    [[nodiscard]] static OrnCode Assign(TaggedBlob& target, const TaggedBlob& source) noexcept
    {
        const OrnCode code = target.bytes.Assign(source.bytes);
        if (OrnSucceeded(code)) {
            target.tag = source.tag;
        }
        return code;
    }
};

using TaggedBlobVector = OrnVector<TaggedBlob>;

using WideStringVector = OrnVector<OrnWideString>;
using StringPairVector = OrnVector<StringPair>;

// A 64-bit value with a text: the (drive letter, device name) table.
struct IndexedString {
    std::uint64_t index = 0;
    OrnWideString text;

    static void Swap(IndexedString& a, IndexedString& b) noexcept
    {
        std::swap(a.index, b.index);
        OrnWideString::SwapStorage(a.text, b.text);
    }
    [[nodiscard]] static OrnCode Assign(IndexedString& target, const IndexedString& source) noexcept
    {
        const OrnCode code = target.text.Assign(source.text);
        if (OrnSucceeded(code)) {
            target.index = source.index;
        }
        return code;
    }
};

using IndexedStringVector = OrnVector<IndexedString>;

// The first string in [first, last) equal to key, else last.
inline const OrnWideString* FindWideStringInRange(const OrnWideString* first, const OrnWideString* last,
                                                  const OrnWideString& key) noexcept
{
    for (; first != last; ++first) {
        if (OrnWideStringEqual(*first, key)) {
            return first;
        }
    }
    return last;
}
