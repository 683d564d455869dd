/*
 * Wraps the framework's file search in objects that release its references on destruction.
 * OrnFrameworkFile::Create fills the holder before it hands the search out, so the other methods
 * use the holder's finder without a null check. CreateEntry then moves one framework entry at a
 * time into a record of its own.
 */
#include "base/components/OrnFrameworkFile.h"

#include <new>
#include <string>

OrnFrameworkFileEntry::OrnFrameworkFileEntry(IOrnFileFinderEntry* entry) : m_entry(entry), m_kind(0)
{
    const std::uint8_t reported = m_entry != nullptr ? m_entry->Kind() : 0;
    // For example 0x05 becomes 0x85, while 0 and 0x90 stay as they are.
    m_kind = reported != 0 && reported < 0x80 ? static_cast<std::uint8_t>(reported | 0x80) : reported;
}

OrnFrameworkFileEntry::~OrnFrameworkFileEntry()
{
    if (m_entry != nullptr) {
        m_entry->Release();
    }
}

OrnCode OrnFrameworkFileEntry::GetName(OrnWideString& name)
{
    if (m_entry == nullptr) {
        return rc::NotOpened;
    }
    std::u16string text;
    const OrnCode code = m_entry->GetName(&text);
    if (OrnFailed(code)) {
        return code;
    }
    return name.AssignRange(text.data(), text.data() + text.size());
}

OrnFrameworkFileHolder::~OrnFrameworkFileHolder()
{
    if (m_finder != nullptr) {
        m_finder->Release();
    }
}

OrnCode OrnFrameworkFileHolder::Create(IOrnObjectCreator& files, std::u16string_view first,
                                       std::u16string_view second, const std::uint32_t* flags)
{
    IOrnFileFinder* made = nullptr;
    const OrnCode code = files.CreateObject(&made, first, second, flags);
    if (OrnFailed(code)) {
        return code;
    }
    // The old search is released only after the new one was made, so a failed call leaves the
    // holder as it was.
    if (m_finder != nullptr) {
        m_finder->Release();
    }
    m_finder = made;
    return rc::Ok;
}

OrnCode OrnFrameworkFile::Create(IOrnObjectCreator& files, std::u16string_view first,
                                 std::u16string_view second, const std::uint32_t* flags,
                                 std::unique_ptr<IOrnFrameworkFile>& out)
{
    std::unique_ptr<OrnFrameworkFile> made(new (std::nothrow) OrnFrameworkFile());
    if (!made) {
        return rc::OutOfMemory;
    }
    // On failure `made` deletes the half-built object and `out` keeps its earlier search.
    const OrnCode code = made->m_holder.Create(files, first, second, flags);
    if (OrnFailed(code)) {
        return code;
    }
    out = std::move(made);
    return rc::Ok;
}

OrnCode OrnFrameworkFile::CreateEntry(std::unique_ptr<OrnFrameworkFileEntry>& entry)
{
    IOrnFileFinderEntry* next = nullptr;
    const OrnCode code = m_holder.Get()->NextEntry(&next);
    if (OrnFailed(code)) {
        return code;
    }
    auto* record = new (std::nothrow) OrnFrameworkFileEntry(next);
    if (record == nullptr) {
        // No record exists to take over the reference, so it is given back here. The search has
        // already moved on: this entry is not returned again without a Rewind.
        next->Release();
        return rc::OutOfMemory;
    }
    entry.reset(record);
    return rc::Ok;
}

OrnCode OrnFrameworkFile::Rewind()
{
    return m_holder.Get()->Rewind();
}

OrnCode OrnFrameworkFile::MatchCount(std::uint32_t* count)
{
    return m_holder.Get()->MatchCount(count);
}
