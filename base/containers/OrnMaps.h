// The map and set instances shared across subsystems. Maps whose values are
// records of one subsystem instantiate OrnMap next to their own type.
#pragma once

#include "base/containers/OrnMap.h"
#include "base/core/OrnInterface.h"
#include "base/strings/OrnWideString.h"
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

// Texts: enum values and patterns, and the set operations of the campaign
// evaluator and the document tree.
using WideStringSet = OrnSet<OrnWideString>;
// Named endpoints: name -> 16-byte connection id.
using WideStringMap112 = OrnMap<OrnWideString, GUID>;
// Attribute maps: name -> value.
using WideStringMap160 = OrnMap<OrnWideString, OrnWideString>;

// Text -> pointer (not owned): the live document's child maps and the
// pointer-valued maps of the validator and the campaign engine.
template <class T>
class PtrMap : public OrnMap<OrnWideString, T*> {
public:
    using Base = OrnMap<OrnWideString, T*>;
    using typename Base::Node;

    Node* FindWideString(const OrnWideString& key) const noexcept { return this->Find(key); }

    // Looks up a zero-terminated text; null (the end) when absent. Compares
    // the text in place, so the lookup cannot fail for want of memory.
    static Node* FindByText(const PtrMap& map, const char16_t* text) noexcept
    {
        if (text == nullptr) {
            text = u"";
        }
        const char16_t* last = text;
        while (*last != 0) {
            ++last;
        }
        auto compare = [&](const OrnWideString& key) {
            const OrnWideStringRef ref = key.AsStringRef();
            return CompareUtf16Ranges(ref.data, ref.data + ref.length, text, last);
        };
        Node* bound = nullptr;
        for (Node* node = map.Root(); node != nullptr;) {
            if (compare(node->key) < 0) {
                node = node->right;
            } else {
                bound = node;
                node = node->left;
            }
        }
        return bound != nullptr && compare(bound->key) == 0 ? bound : nullptr;
    }
};
