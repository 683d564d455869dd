// Zip archives of "orncmla": an archive service makes archive objects, an
// archive object opens a zip held in memory, entries are found by name,
// opened with their password and extracted.
#pragma once

#include "platform/framework/FwCodes.h"
#include "platform/framework/FwObject.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The largest entry that is extracted (bytes).
constexpr std::uint64_t kOrnArchiveMaxEntrySize = 256u << 20;

class IOrnArchiveEntry : public IFwRefCounted {
public:
    // Opens the entry for extraction; an entry without encryption ignores the
    // password. flags must be 0. A wrong password gives 0xE0010072.
    [[nodiscard]] virtual FwCode Open(std::u16string_view password, std::uint32_t flags) = 0;
    // The whole entry, checked against its CRC; only after Open.
    [[nodiscard]] virtual FwCode Extract(std::vector<std::uint8_t>* bytes) = 0;
};

class IOrnOpenArchive : public IFwRefCounted {
public:
    // 0xE001004C when the zip has no entry of that name.
    [[nodiscard]] virtual FwCode FindEntry(std::u16string_view name, IOrnArchiveEntry** entry) = 0;
};

class IOrnArchive : public IFwRefCounted {
public:
    // Opens a zip from bytes in memory; the open archive keeps its own copy,
    // so what is read later is exactly what was handed in.
    [[nodiscard]] virtual FwCode OpenFromMemory(const std::uint8_t* data, std::size_t size,
                                                IOrnOpenArchive** archive) = 0;
};

class IOrnArchiveService : public IFwRefCounted {
public:
    [[nodiscard]] virtual FwCode CreateArchive(IOrnArchive** archive) = 0;
};

[[nodiscard]] FwCode OrnCreateArchiveService(IOrnArchiveService** out);
