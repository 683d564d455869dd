// An ordered map from a message id to a counted reference (a subscription,
// a listen handle or a registration) that the map holds alone.
#pragma once

#include "base/containers/OrnMap.h"
#include "base/core/OrnInterface.h"

#include <cstdint>

class CQMessageIdMap {
public:
    CQMessageIdMap() = default;
    ~CQMessageIdMap() { Clear(); }
    CQMessageIdMap(const CQMessageIdMap&) = delete;
    CQMessageIdMap& operator=(const CQMessageIdMap&) = delete;

    // Takes a reference of its own on `value` (may be null). A present id
    // has its reference replaced (the old one released) and gives
    // 0x60010021; a new id 0, or 0xE0010001 when memory runs out.
    [[nodiscard]] OrnCode Insert(std::uint32_t id, IOrnRefCounted* value);
    bool Contains(std::uint32_t id) const { return m_map.Contains(id); }
    // The held reference (not added to), or null.
    IOrnRefCounted* Find(std::uint32_t id) const;
    std::size_t Count() const { return m_map.Count(); }
    // Releases every held reference; ends the subscriptions they stand for.
    void Clear();

private:
    OrnMap<std::uint32_t, IOrnRefCounted*> m_map;
};
