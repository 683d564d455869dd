/*
 * Compile-time proof that the message table's ids strictly ascend, which the binary search by id
 * depends on.
 */
#include "messaging/HostMessageIds.h"

#include <algorithm>
#include <iterator>

namespace {

using qev_host_messages_detail::kMessages;

constexpr bool IdsAscend()
{
    // Sorting alone would let equal neighbours pass, so the second test also refuses a repeated
    // id.
    return std::is_sorted(
               std::begin(kMessages), std::end(kMessages),
               [](const QevHostMessageInfo& a, const QevHostMessageInfo& b) { return a.id < b.id; }) &&
           std::adjacent_find(std::begin(kMessages), std::end(kMessages),
                              [](const QevHostMessageInfo& a, const QevHostMessageInfo& b) {
                                  return a.id == b.id;
                              }) == std::end(kMessages);
}
static_assert(IdsAscend(), "the table is looked up by id");

} // namespace

const QevHostMessageInfo* QevHostMessages(std::uint32_t* count)
{
    if (count != nullptr) {
        *count = static_cast<std::uint32_t>(std::size(kMessages));
    }
    return kMessages;
}

const QevHostMessageInfo* FindHostMessageInfo(std::uint32_t id)
{
    const auto* it = std::lower_bound(std::begin(kMessages), std::end(kMessages), id,
                                      [](const QevHostMessageInfo& m, std::uint32_t v) { return m.id < v; });
    // The search stops at the first row not below the id: 3 lands on 11101, and the equality test
    // turns that into null. An id above 12501 reaches the end, which must be tested before the row
    // is read.
    return it != std::end(kMessages) && it->id == id ? it : nullptr;
}
