/*
 * Keeps named values in the registry, each call going straight to the accessor. Strings pass
 * through Scramble both ways; blobs are compressed on writing and decompressed in chunks on
 * reading, without scrambling. Names are stored as given, so the two enumerations need no
 * decoding. m_machineWide picks the hive for every call, so an item is found again only under the
 * setting it was written with. The methods use m_accessor without a null test, so
 * ConstructionStatus must be checked before the first call.
 */
#include "storage/CQConfigStorage.h"

#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "base/streams/OrnBZ2Stream.h"
#include "base/streams/OrnMemoryStream.h"
#include "base/streams/OrnXorStream.h"
#include "storage/StorageCodes.h"

#include <new>
#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{9E7C3B25-0F48-4A1D-B6E2-5D93C7A18F04}";

namespace {

constexpr std::u16string_view kStringsKey = u"Software\\Orn\\Qev\\ConfigData";
constexpr std::u16string_view kBlobsKey = u"Software\\Orn\\Qev\\StatusData";
constexpr std::uint64_t kBzBuffer = 4096;
constexpr std::uint8_t kBzBlockSize = 9;

bool IsCredential(std::u16string_view name)
{
    for (const std::u16string_view secret : {u"CCUserToken", u"CCAdminToken", u"CCDeviceId", u"CCQevId"}) {
        if (name == secret) {
            return true;
        }
    }
    return false;
}

// The text's UTF-16LE bytes XORed with the scramble key from position 0;
// the same operation undoes it.
OrnCode Scramble(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    // The key state is built afresh for each call and starts at position 0, so a value can be
    // decoded without knowing what was processed before it.
    OrnScrambleState state;
    ORN_RETURN_IF_FAILED(SetBuiltInScrambleKey(state));
    state.keyed = 1;
    try {
        // XorBuffer writes straight into this storage, so it must have its full size first. Output
        // and input are equally long.
        out.resize(size);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    XorBuffer(state, 0, out.data(), data, size);
    return rc::Ok;
}

} // namespace

CQConfigStorage::CQConfigStorage(CQConfigStorageFactory* factory)
{
    // Declared outside the branch so that the singleton's reference lasts until the constructor
    // ends; factory is only a raw pointer into it.
    CQFactoryRef<CQConfigStorageFactory> factoryRef;
    if (factory == nullptr) {
        factoryRef = CQFactorySingleton<CQConfigStorageFactory>::Instance();
        factory = factoryRef.Get();
    }
    if (factory == nullptr) {
        m_status = rc::OutOfMemory;
        return;
    }
    m_status = factory->CreateAccessor(m_accessor);
    if (OrnLogManager* manager = factory->GetLogManager()) {
        // Logging is optional: a failure here clears the logger and leaves m_status alone.
        if (OrnFailed(manager->GetLogger(u"QEV.CONFIGSTORAGE", &m_logger))) {
            m_logger = nullptr;
        }
    }
}

OrnCode CQConfigStorage::SetMachineWide(bool machineWide)
{
    // Affects later calls only. Items already written stay in the hive they were written to.
    m_machineWide = machineWide;
    return rc::Ok;
}

OrnCode CQConfigStorage::SetString(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text)
{
    const std::u16string_view key = OrnWideStringRef::FromPointer(name.data, name.length).View();
    const std::u16string_view value = text.View();
    ORN_LOG_VERBOSE(m_logger, key, static_cast<std::uint64_t>(value.size()));
    // Tested before anything is scrambled or written, so a refused call leaves the stored value as
    // it was.
    if (!m_machineWide && IsCredential(key)) {
        ORN_LOG_ERROR(m_logger, key, OrnLogResult{rc::BadArgument});
        return rc::BadArgument;
    }
    std::vector<std::uint8_t> bytes;
    // The size is in bytes, two per UTF-16 unit: "ABC" gives 6. The cast yields low byte first
    // only on a little-endian machine, which is the order GetString expects.
    OrnCode code = Scramble(reinterpret_cast<const std::uint8_t*>(value.data()), value.size() * 2, bytes);
    if (OrnSucceeded(code)) {
        code = m_accessor->SetBinaryValue(m_machineWide, kStringsKey, key, bytes);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
    }
    return code;
}

OrnCode CQConfigStorage::GetString(OrnStringRefBase<char16_t> name, IOrnString& out)
{
    const std::u16string_view key = OrnWideStringRef::FromPointer(name.data, name.length).View();
    std::vector<std::uint8_t> bytes;
    OrnCode code = m_accessor->GetBinaryValue(m_machineWide, kStringsKey, key, bytes);
    if (OrnFailed(code)) {
        // Every failed read is logged as a warning only, since a value that was never set also
        // ends up here.
        ORN_LOG_WARNING(m_logger, key, OrnLogResult{code});
        return code;
    }
    std::vector<std::uint8_t> plain;
    code = Scramble(bytes.data(), bytes.size(), plain);
    if (OrnSucceeded(code)) {
        // An odd last byte is dropped.
        std::u16string text(plain.size() / 2, u'\0');
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Low byte first: the bytes AC 20 become 0x00AC | 0x2000 = 0x20AC. Composing the units
            // by hand avoids reading the byte buffer through a char16_t pointer.
            text[i] = static_cast<char16_t>(plain[2 * i] | (plain[2 * i + 1] << 8));
        }
        code = out.Assign(text.data(), text.size());
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
    }
    return code;
}

OrnCode CQConfigStorage::EnumStrings(std::vector<std::u16string>& names)
{
    const OrnCode code = m_accessor->EnumValues(m_machineWide, kStringsKey, names);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

OrnCode CQConfigStorage::DeleteString(OrnStringRefBase<char16_t> name)
{
    const std::u16string_view key = OrnWideStringRef::FromPointer(name.data, name.length).View();
    const OrnCode code = m_accessor->DeleteValue(m_machineWide, kStringsKey, key);
    // Deleting a value that is not there is logged more mildly, but the caller still gets the
    // code.
    if (code == storagerc::ValueNotFound) {
        ORN_LOG_WARNING(m_logger, key, OrnLogResult{code});
    } else if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
    }
    return code;
}

OrnCode CQConfigStorage::SetStatusBlob(OrnStringRefBase<char16_t> name, const std::vector<std::uint8_t>& bytes)
{
    const std::u16string_view key = OrnWideStringRef::FromPointer(name.data, name.length).View();
    OrnMemoryStream compressed;
    OrnCode code;
    {
        OrnBZ2Stream bz;
        code = bz.Open(&compressed, true, kBzBuffer, kBzBlockSize);
        // Empty input skips the write but still goes through Open and Close, so it takes the same
        // path into the registry as any other blob.
        if (OrnSucceeded(code) && !bytes.empty()) {
            code = bz.Write(bytes.data(), bytes.size(), nullptr);
        }
        if (OrnSucceeded(code)) {
            // bzip2 emits its last block and trailer when the stream is finished, so Close must
            // succeed before the compressed bytes are read below. If it fails, nothing is stored.
            code = bz.Close();
        }
    }
    if (OrnSucceeded(code)) {
        try {
            const std::vector<std::uint8_t> stored(compressed.Data(), compressed.Data() + compressed.Size());
            code = m_accessor->SetBinaryValue(m_machineWide, kBlobsKey, key, stored);
        } catch (const std::bad_alloc&) {
            code = rc::OutOfMemory;
        }
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
    }
    return code;
}

OrnCode CQConfigStorage::GetStatusBlob(OrnStringRefBase<char16_t> name, std::vector<std::uint8_t>& out)
{
    const std::u16string_view key = OrnWideStringRef::FromPointer(name.data, name.length).View();
    std::vector<std::uint8_t> stored;
    OrnCode code = m_accessor->GetBinaryValue(m_machineWide, kBlobsKey, key, stored);
    std::vector<std::uint8_t> plain;
    if (OrnSucceeded(code)) {
        OrnMemoryStream source(stored.data(), stored.size());
        OrnBZ2Stream bz;
        code = bz.Open(&source, false, kBzBuffer, kBzBlockSize);
        std::uint8_t chunk[4096];
        while (OrnSucceeded(code)) {
            // Starts at 0 for each round, so a read that fails without setting it appends nothing.
            std::uint64_t got = 0;
            code = bz.Read(chunk, sizeof chunk, &got);
            try {
                // Appended before the code is examined, because the read that reports the end may
                // also deliver bytes. A blob of 10000 bytes arrives, with full chunks, as 4096 +
                // 4096 + 1808.
                plain.insert(plain.end(), chunk, chunk + got);
            } catch (const std::bad_alloc&) {
                // Replaces even EndOfData, so a blob whose last chunk could not be appended is not
                // taken for complete.
                code = rc::OutOfMemory;
            }
            if (code == rc::EndOfData) {
                code = rc::Ok;
                break;
            }
        }
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
        return code;
    }
    // The caller's vector is touched only here, after the whole stream has been read.
    out.swap(plain);
    return rc::Ok;
}

OrnCode CQConfigStorage::DeleteStatusBlob(OrnStringRefBase<char16_t> name)
{
    const std::u16string_view key = OrnWideStringRef::FromPointer(name.data, name.length).View();
    const OrnCode code = m_accessor->DeleteValue(m_machineWide, kBlobsKey, key);
    // Unlike DeleteString, a missing value is logged as an error here too.
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, key, OrnLogResult{code});
    }
    return code;
}

OrnCode CQConfigStorage::EnumStatusBlobs(std::vector<std::u16string>& names)
{
    const OrnCode code = m_accessor->EnumValues(m_machineWide, kBlobsKey, names);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}
