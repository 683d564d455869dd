// Zip reader from memory. The first byte gives the length of an entry name
// taken from the bytes that follow; the rest is the archive. The entry is
// looked up, opened with and without a password and extracted.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/framework/cmla/IOrnArchive.h"

namespace {

void ReadEntry(IOrnOpenArchive* archive, const std::u16string& name, std::u16string_view password)
{
    IOrnArchiveEntry* entry = nullptr;
    if (archive->FindEntry(name, &entry) != fwrc::Ok) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (entry->Open(password, 0) == fwrc::Ok && entry->Extract(&bytes) == fwrc::Ok &&
        bytes.size() > kOrnArchiveMaxEntrySize) {
        std::abort();
    }
    entry->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::size_t nameLength = std::min<std::size_t>(data[0] % 32, size - 1);
    std::u16string name(data + 1, data + 1 + nameLength);
    const std::uint8_t* zip = data + 1 + nameLength;
    const std::size_t zipSize = size - 1 - nameLength;

    IOrnArchiveService* service = nullptr;
    if (OrnCreateArchiveService(&service) != fwrc::Ok) {
        return 0;
    }
    IOrnArchive* archive = nullptr;
    IOrnOpenArchive* open = nullptr;
    if (service->CreateArchive(&archive) == fwrc::Ok &&
        archive->OpenFromMemory(zip, zipSize, &open) == fwrc::Ok) {
        ReadEntry(open, name, u"");
        ReadEntry(open, name, u"secret");
        open->Release();
    }
    if (archive != nullptr) {
        archive->Release();
    }
    service->Release();
    return 0;
}
