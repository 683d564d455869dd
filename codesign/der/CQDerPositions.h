// Position arithmetic that the DER tree's files share: offsets inside a
// signature block stay at or below 4 GiB - 1, and every sum of an offset
// and a length is checked for wrap-around before it is used.
#pragma once

#include <cstdint>
#include <limits>

namespace derpos {

constexpr std::uint64_t kMaxPosition = std::numeric_limits<std::uint32_t>::max();

inline bool AddChecked(std::uint64_t a, std::uint64_t b, std::uint64_t* sum)
{
    return !__builtin_add_overflow(a, b, sum);
}

} // namespace derpos
