// One bit per directory entry of a compound file: marks the entries that
// one digest computation has visited, so that a directory whose sibling or
// child links form a cycle is refused instead of hashed twice or forever.
// The storage is made and zeroed on first use. One thread.
#pragma once

#include <cstdint>
#include <vector>

class CQEntryBitSet {
public:
    explicit CQEntryBitSet(std::uint32_t count) : m_count(count) {}

    // An index at or beyond the count answers "set", so it is never taken.
    bool TestBit(std::uint32_t index)
    {
        if (index >= m_count) {
            return true;
        }
        return Ensure() && (m_bits[index / 8] & (1u << (index % 8))) != 0;
    }
    // False for an index beyond the count or without memory.
    bool SetBit(std::uint32_t index)
    {
        if (index >= m_count || !Ensure()) {
            return false;
        }
        m_bits[index / 8] = static_cast<std::uint8_t>(m_bits[index / 8] | (1u << (index % 8)));
        return true;
    }

private:
    bool Ensure()
    {
        if (m_bits.empty()) {
            try {
                m_bits.assign((std::size_t{m_count} + 7) / 8, 0);
            } catch (...) {
                return false;
            }
        }
        return true;
    }

    std::uint32_t m_count;
    std::vector<std::uint8_t> m_bits;
};
