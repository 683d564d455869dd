// A framework file object as the module holds it: an outer object that the
// caller owns, a holder that owns the framework's search object, and one
// record per entry that owns the framework's entry object.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/strings/OrnWideString.h"
#include "platform/framework/cmla/IOrnObjectCreator.h"

#include <cstdint>
#include <memory>
#include <string_view>

// One entry that a search found.
class OrnFrameworkFileEntry {
public:
    // Takes over the reference to `entry`.
    explicit OrnFrameworkFileEntry(IOrnFileFinderEntry* entry);
    virtual ~OrnFrameworkFileEntry();
    OrnFrameworkFileEntry(const OrnFrameworkFileEntry&) = delete;
    OrnFrameworkFileEntry& operator=(const OrnFrameworkFileEntry&) = delete;

    // The kind byte the framework reported, with bit 7 set when that byte is
    // between 1 and 0x7F (so a present kind never reads as zero).
    std::uint8_t Kind() const { return m_kind; }
    [[nodiscard]] virtual OrnCode GetName(OrnWideString& name);

private:
    IOrnFileFinderEntry* m_entry;
    std::uint8_t m_kind;
};

// Owns the framework's search object.
class OrnFrameworkFileHolder {
public:
    OrnFrameworkFileHolder() = default;
    ~OrnFrameworkFileHolder();
    OrnFrameworkFileHolder(const OrnFrameworkFileHolder&) = delete;
    OrnFrameworkFileHolder& operator=(const OrnFrameworkFileHolder&) = delete;

    // A new search object from the file utilities; the one held before goes.
    [[nodiscard]] OrnCode Create(IOrnObjectCreator& files, std::u16string_view first,
                                 std::u16string_view second, const std::uint32_t* flags);
    IOrnFileFinder* Get() const { return m_finder; }

private:
    IOrnFileFinder* m_finder = nullptr;
};

class IOrnFrameworkFile {
public:
    virtual ~IOrnFrameworkFile() = default;
    // The next entry; 0xE001004C when every entry was handed out. `entry`
    // keeps what it held on failure.
    [[nodiscard]] virtual OrnCode CreateEntry(std::unique_ptr<OrnFrameworkFileEntry>& entry) = 0;
    [[nodiscard]] virtual OrnCode Rewind() = 0;
    [[nodiscard]] virtual OrnCode MatchCount(std::uint32_t* count) = 0;
};

class OrnFrameworkFile final : public IOrnFrameworkFile {
public:
    // A search made through `files` with the two texts and the flags.
    [[nodiscard]] static OrnCode Create(IOrnObjectCreator& files, std::u16string_view first,
                                        std::u16string_view second, const std::uint32_t* flags,
                                        std::unique_ptr<IOrnFrameworkFile>& out);

    [[nodiscard]] OrnCode CreateEntry(std::unique_ptr<OrnFrameworkFileEntry>& entry) override;
    [[nodiscard]] OrnCode Rewind() override;
    [[nodiscard]] OrnCode MatchCount(std::uint32_t* count) override;

private:
    OrnFrameworkFile() = default;
    OrnFrameworkFileHolder m_holder;
};
