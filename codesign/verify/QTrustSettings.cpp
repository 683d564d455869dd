/*
 * Reads numbered settings into a snapshot and answers lookups from it by linear search. Changes to
 * the settings show only after another Load.
 */
#include "codesign/verify/QTrustSettings.h"

#include "platform/machine/Settings.h"

#include <cstring>

QTrustSettings QTrustSettings::Load()
{
    QTrustSettings s;
    for (std::size_t i = 0; i < kPinCount; ++i) {
        const auto value = machine::Settings::GetBytes("PinnedSignerDigest" + std::to_string(i));
        // The length test guards the fixed 32-byte copy below. Skipped entries leave no gap: with
        // only numbers 0 and 5 set, the vector holds two digests.
        if (value && value->size() == 32) {
            std::array<std::uint8_t, 32> digest{};
            std::memcpy(digest.data(), value->data(), 32);
            s.pinnedDigests.push_back(digest);
        }
    }
    for (std::size_t i = 0; i < kNameCount; ++i) {
        const auto value = machine::Settings::GetString("MakerSignerName" + std::to_string(i));
        if (value && !value->empty()) {
            s.makerNames.push_back(*value);
        }
    }
    return s;
}

bool QTrustSettings::IsPinned(const std::uint8_t digest[32]) const
{
    for (const auto& pin : pinnedDigests) {
        if (std::memcmp(pin.data(), digest, 32) == 0) {
            return true;
        }
    }
    return false;
}

bool QTrustSettings::IsMakerName(const std::string& subject) const
{
    for (const std::string& name : makerNames) {
        // Exact comparison: case and spaces count, and a part of a name does not match.
        if (name == subject) {
            return true;
        }
    }
    return false;
}
