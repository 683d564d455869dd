// A search of one folder for names that match a pattern, taken when the
// search is made; entries come out one by one in name order.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstdint>
#include <string>

// Kinds that an entry reports.
constexpr std::uint8_t kOrnFileEntryFile = 1;
constexpr std::uint8_t kOrnFileEntryFolder = 2;

// Search flag: folders are left out of the result.
constexpr std::uint32_t kOrnFindFilesOnly = 8;

class IOrnFileFinderEntry : public IFwRefCounted {
public:
    virtual std::uint8_t Kind() = 0;
    // The entry's name within the folder.
    [[nodiscard]] virtual FwCode GetName(std::u16string* name) = 0;
};

class IOrnFileFinder : public IFwRefCounted {
public:
    // The next match; 0xE001004C when every match was handed out.
    [[nodiscard]] virtual FwCode NextEntry(IOrnFileFinderEntry** entry) = 0;
    // Starts again at the first match.
    [[nodiscard]] virtual FwCode Rewind() = 0;
    [[nodiscard]] virtual FwCode MatchCount(std::uint32_t* count) = 0;
};
