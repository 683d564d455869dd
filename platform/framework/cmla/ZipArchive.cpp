/*
 * Reads entries out of a zip archive held in memory, using libzip. The service creates an archive
 * object, OpenFromMemory copies the bytes and opens them, FindEntry turns a name into an entry,
 * and the entry must be opened before each Extract. The open archive and its entries share one
 * ZipHandle through shared_ptr, so the zip and its bytes last until the last of them is gone.
 * Declared sizes are checked before memory is allocated for them, and the output is handed over
 * only after the data has been read to its end.
 */
#include "platform/framework/cmla/IOrnArchive.h"
#include "platform/sys/OrnUtfCodec.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>

namespace {

// The zip and the bytes it reads from; shared by the open archive and its
// entries so an entry outlives a released archive safely.
struct ZipHandle {
    // libzip reads straight from this buffer without owning it, so it must not be changed or
    // resized while zip is open.
    std::vector<std::uint8_t> bytes;
    zip_t* zip = nullptr;
    // The destructor body runs before the members are destroyed, so the zip is closed while bytes
    // still exists. Nothing was modified, so zip_discard is enough.
    ~ZipHandle()
    {
        if (zip != nullptr) {
            zip_discard(zip);
        }
    }
};

FwCode FromZipError(int ze)
{
    switch (ze) {
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return fwrc::WrongPassword;
    case ZIP_ER_MEMORY:
        return fwrc::OutOfMemory;
    case ZIP_ER_NOENT:
        return fwrc::FileNotFound;
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_COMPNOTSUPP:
        return fwrc::NotSupported;
    // Everything without a case of its own, such as a CRC mismatch, counts as damaged data.
    default:
        return fwrc::BadData;
    }
}

// The declared size is what Extract allocates, so it must fit the bytes the
// entry occupies: stored data cannot grow, deflate grows at most 1032-fold.
bool SizePlausible(const zip_stat_t& st, std::size_t archiveSize)
{
    // Without both fields the declared size cannot be judged, so the entry is refused. An entry
    // also cannot occupy more bytes than the whole archive has.
    if ((st.valid & ZIP_STAT_COMP_SIZE) == 0 || (st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
        st.comp_size > archiveSize) {
        return false;
    }
    switch (st.comp_method) {
    case ZIP_CM_STORE:
        return st.size <= st.comp_size;
    case ZIP_CM_DEFLATE:
        // The added 1024 leaves room for very small entries: 100 compressed bytes may declare up
        // to 100 * 1032 + 1024 = 104224 bytes.
        return st.size <= st.comp_size * 1032 + 1024;
    default:
        return true; // other methods stay under the overall cap
    }
}

class ZipEntry final : public FwRefCounted<IOrnArchiveEntry> {
public:
    ZipEntry(std::shared_ptr<ZipHandle> handle, zip_uint64_t index)
        : m_handle(std::move(handle)), m_index(index)
    {
    }
    ~ZipEntry() override { Close(); }

    FwCode Open(std::u16string_view password, std::uint32_t flags) override
    {
        if (flags != 0) {
            return fwrc::BadArgument;
        }
        // Opening again starts from the beginning. If a later check fails the entry stays closed,
        // and Extract then returns BadData.
        Close();
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_handle->zip, m_index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
            return fwrc::BadData;
        }
        if (st.size > kOrnArchiveMaxEntrySize || !SizePlausible(st, m_handle->bytes.size())) {
            return fwrc::BadData;
        }
        const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != 0;
        // libzip leaks its decoding layers when asked to open an entry whose
        // method it does not know, so such entries are refused beforehand.
        if ((encrypted && zip_encryption_method_supported(st.encryption_method, 0) == 0) ||
            ((st.valid & ZIP_STAT_COMP_METHOD) != 0 &&
             zip_compression_method_supported(st.comp_method, 0) == 0)) {
            return fwrc::NotSupported;
        }
        std::string pw = orn::utf::Utf16ToUtf8(password);
        // The password matters only for an encrypted entry; for a plain one it is ignored. A
        // missing and a wrong password both come back as WrongPassword.
        m_file = encrypted ? zip_fopen_index_encrypted(m_handle->zip, m_index, 0, pw.c_str())
                           : zip_fopen_index(m_handle->zip, m_index, 0);
        std::fill(pw.begin(), pw.end(), '\0');
        if (m_file == nullptr) {
            return FromZipError(zip_error_code_zip(zip_get_error(m_handle->zip)));
        }
        // Extract allocates this amount, so it is set only after the size checks and a successful
        // open.
        m_size = st.size;
        return fwrc::Ok;
    }

    FwCode Extract(std::vector<std::uint8_t>* bytes) override
    {
        if (bytes == nullptr) {
            return fwrc::BadArgument;
        }
        // Also reached on a second Extract, because a read closes the file whether it succeeds or
        // fails. Call Open again first.
        if (m_file == nullptr) {
            return fwrc::BadData;
        }
        std::vector<std::uint8_t> out;
        try {
            out.resize(static_cast<std::size_t>(m_size));
        } catch (const std::bad_alloc&) {
            // Nothing has been read yet and the file stays open, so the caller may try Extract
            // again.
            return fwrc::OutOfMemory;
        }
        std::size_t got = 0;
        // zip_fread may return less than asked for, so reading goes on until the buffer is full. A
        // return of 0 here means the data ended before the declared size. An entry of size 0 skips
        // the loop but still gets the closing read below.
        while (got < out.size()) {
            const zip_int64_t n = zip_fread(m_file, out.data() + got, out.size() - got);
            if (n <= 0) {
                const FwCode code =
                    n < 0 ? FromZipError(zip_error_code_zip(zip_file_get_error(m_file))) : fwrc::BadData;
                Close();
                return code;
            }
            got += static_cast<std::size_t>(n);
        }
        // One more read reaches the end and lets libzip check the CRC, and
        // refuses data that runs past the declared size.
        std::uint8_t extra;
        const zip_int64_t tail = zip_fread(m_file, &extra, 1);
        const FwCode code = tail == 0  ? fwrc::Ok
                            : tail > 0 ? fwrc::BadData
                                       : FromZipError(zip_error_code_zip(zip_file_get_error(m_file)));
        Close();
        // The caller's vector is replaced only on success; after a failure it keeps its old
        // content.
        if (code == fwrc::Ok) {
            *bytes = std::move(out);
        }
        return code;
    }

private:
    // Can be called repeatedly, as the pointer is cleared. The destructor calls it before m_handle
    // is released, so the file is closed before its zip.
    void Close()
    {
        if (m_file != nullptr) {
            zip_fclose(m_file);
            m_file = nullptr;
        }
    }

    std::shared_ptr<ZipHandle> m_handle;
    zip_uint64_t m_index;
    zip_file_t* m_file = nullptr;
    zip_uint64_t m_size = 0;
};

class OpenZip final : public FwRefCounted<IOrnOpenArchive> {
public:
    explicit OpenZip(std::shared_ptr<ZipHandle> handle) : m_handle(std::move(handle)) {}

    FwCode FindEntry(std::u16string_view name, IOrnArchiveEntry** entry) override
    {
        if (entry == nullptr) {
            return fwrc::BadArgument;
        }
        *entry = nullptr;
        std::string narrow;
        // The lookup takes a zero-terminated string, so a name such as "a", zero, "b" would
        // otherwise find the entry "a".
        if (name.empty() || !orn::utf::Utf16ToUtf8Strict(name, narrow) ||
            narrow.find('\0') != std::string::npos) {
            return fwrc::BadArgument;
        }
        // Without further flags the match is case-sensitive and covers the full name with its
        // folders.
        const zip_int64_t index = zip_name_locate(m_handle->zip, narrow.c_str(), ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            return fwrc::FileNotFound;
        }
        auto* e = new (std::nothrow) ZipEntry(m_handle, static_cast<zip_uint64_t>(index));
        if (e == nullptr) {
            return fwrc::OutOfMemory;
        }
        *entry = e;
        return fwrc::Ok;
    }

private:
    std::shared_ptr<ZipHandle> m_handle;
};

class ZipArchiveObject final : public FwRefCounted<IOrnArchive> {
public:
    FwCode OpenFromMemory(const std::uint8_t* data, std::size_t size, IOrnOpenArchive** archive) override
    {
        if (archive == nullptr || (data == nullptr && size != 0)) {
            return fwrc::BadArgument;
        }
        *archive = nullptr;
        std::shared_ptr<ZipHandle> handle;
        try {
            handle = std::make_shared<ZipHandle>();
            // The copy lets the caller free or reuse data as soon as this call returns.
            handle->bytes.assign(data, data + size);
        } catch (const std::bad_alloc&) {
            return fwrc::OutOfMemory;
        }
        zip_error_t error;
        zip_error_init(&error);
        // The 0 means libzip does not take over the buffer; the ZipHandle keeps owning it.
        zip_source_t* source =
            zip_source_buffer_create(handle->bytes.data(), handle->bytes.size(), 0, &error);
        if (source == nullptr) {
            zip_error_fini(&error);
            return fwrc::OutOfMemory;
        }
        handle->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
        // The code has to be read before zip_error_fini clears the error.
        const int ze = zip_error_code_zip(&error);
        zip_error_fini(&error);
        if (handle->zip == nullptr) {
            // Only a successful open takes over the source, so after a failure it must be freed
            // here.
            zip_source_free(source);
            return ze == ZIP_ER_MEMORY ? fwrc::OutOfMemory : fwrc::BadData;
        }
        // If this allocation fails, handle still holds the zip and closes it on return.
        auto* open = new (std::nothrow) OpenZip(std::move(handle));
        if (open == nullptr) {
            return fwrc::OutOfMemory;
        }
        *archive = open;
        return fwrc::Ok;
    }
};

class ArchiveService final : public FwRefCounted<IOrnArchiveService> {
public:
    FwCode CreateArchive(IOrnArchive** archive) override
    {
        if (archive == nullptr) {
            return fwrc::BadArgument;
        }
        *archive = new (std::nothrow) ZipArchiveObject();
        return *archive != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
    }
};

} // namespace

FwCode OrnCreateArchiveService(IOrnArchiveService** out)
{
    if (out == nullptr) {
        return fwrc::BadArgument;
    }
    *out = new (std::nothrow) ArchiveService();
    return *out != nullptr ? fwrc::Ok : fwrc::OutOfMemory;
}
