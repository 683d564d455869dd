/*
 * Keeps the reference counts in step with the map: a value is counted when stored and released
 * when replaced or cleared, while Find lends it uncounted.
 */
#include "messaging/CQMessageIdMap.h"

#include "base/core/OrnPropagate.h"

OrnCode CQMessageIdMap::Insert(std::uint32_t id, IOrnRefCounted* value)
{
    if (auto* node = m_map.Find(id)) {
        // Counted before the old value is released, so storing the same pointer again is harmless:
        // a count of 1 goes to 2 and back to 1, never to 0.
        if (value != nullptr) {
            value->AddRef();
        }
        IOrnRefCounted* old = node->value;
        node->value = value;
        ReleaseIfSet(old);
        return rc::AlreadyPresent;
    }
    std::uint32_t key = id;
    IOrnRefCounted* held = value;
    ORN_RETURN_IF_FAILED(m_map.Insert(key, held, nullptr, nullptr));
    if (value != nullptr) {
        value->AddRef();
    }
    return rc::Ok;
}

IOrnRefCounted* CQMessageIdMap::Find(std::uint32_t id) const
{
    const auto* node = m_map.Find(id);
    return node != nullptr ? node->value : nullptr;
}

void CQMessageIdMap::Clear()
{
    // Release outside the tree walk: releasing a handle may call back into
    // code that looks at this map.
    OrnMap<std::uint32_t, IOrnRefCounted*> taken;
    taken.Swap(m_map);
    for (auto& node : taken) {
        ReleaseIfSet(node.value);
    }
    taken.Clear();
}
