// The trust settings of code-signature verification: the pinned signer
// certificate digests (SHA-256 of a certificate's whole DER encoding) and
// the maker's signer names (subject common names, compared byte for byte).
// Both are values below "Software\Orn\Qev\Settings" of the machine hive and
// empty by default:
//   "PinnedSignerDigest0" .. "PinnedSignerDigest15": binary, 32 bytes each
//   (a value of another length is ignored);
//   "MakerSignerName0" .. "MakerSignerName3": strings, taken as UTF-8 bytes.
// A verification reads them once (Load) and keeps the snapshot; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct QTrustSettings {
    static constexpr std::size_t kPinCount = 16;
    static constexpr std::size_t kNameCount = 4;

    std::vector<std::array<std::uint8_t, 32>> pinnedDigests; // in table order
    std::vector<std::string> makerNames;                     // in table order, non-empty only

    static QTrustSettings Load();
    bool IsPinned(const std::uint8_t digest[32]) const;
    bool IsMakerName(const std::string& subject) const;
};
