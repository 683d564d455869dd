/*
 * Checks a module file's signature on a private in-memory copy, so that later changes to the path
 * or the source file cannot alter what was checked. VerifyModuleFile drives the steps in a fixed
 * order: read the registry switch, open and measure the file, fill and seal the copy, verify it
 * through a read-only mapping, then wrap its descriptor for the caller. A scoped holder owns the
 * descriptor until the last step, so a failure before that closes the copy. The caller ends the
 * lifetime through ReleaseModuleFile.
 */
#include "codesign/verify/CQModuleFileVerifier.h"

#include "base/log/OrnLog.h"
#include "base/streams/OrnMemoryStream.h"
#include "codesign/verify/VerifyFileSignature.h"
#include "platform/framework/cmla/FwHostPath.h"
#include "platform/machine/OrnBasWinRegistryHandle.h"
#include "platform/sys/OrnScopedFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

constexpr char16_t kLogFileId[] = u"8E2D41C7-3B9A-4F06-A5D2-6C1B7E93F048";

// The sealed copy handed to the factory; closing it frees the copy.
class CQSealedModuleFile final : public IQVerifiedModuleFile {
public:
    explicit CQSealedModuleFile(int fd) : m_fd(fd) {}
    ~CQSealedModuleFile() { close(m_fd); }
    CQSealedModuleFile(const CQSealedModuleFile&) = delete;
    CQSealedModuleFile& operator=(const CQSealedModuleFile&) = delete;
    int NativeDescriptor() const override { return m_fd; }

private:
    int m_fd;
};


// Copies the whole of `source` into a new memory file and seals it; a file
// that grew past the cap since it was measured is refused all the same.
FwCode SealedCopy(int source, OrnScopedFd* copy, std::uint64_t* size)
{
    copy->Reset(memfd_create("qev-module", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy->Get() < 0) {
        return errno == ENOMEM ? fwrc::OutOfMemory : fwrc::IoFailed;
    }
    // The 1 MiB buffer is on the heap, which keeps a block of that size off the stack of whichever
    // thread loads the module.
    static constexpr std::size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kChunk]);
    if (!buffer) {
        return fwrc::OutOfMemory;
    }
    *size = 0;
    for (;;) {
        const ssize_t got = read(source, buffer.get(), kChunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fwrc::IoFailed;
        }
        if (got == 0) {
            break;
        }
        // Counts bytes really read, before they are written. With 134217728 bytes (128 MiB)
        // already copied, one more byte is refused, while a file of exactly that size passes.
        if (*size + static_cast<std::uint64_t>(got) > CQModuleFileVerifier::kMaxModuleBytes) {
            return fwrc::LimitExceeded;
        }
        // write may take less than it was given: if 4096 of 1048576 bytes go out, the next round
        // starts at offset 4096 with 1044480 left. A result of 0 counts as failure, since retrying
        // it could loop forever.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(copy->Get(), buffer.get() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return errno == ENOSPC || errno == ENOMEM ? fwrc::OutOfMemory : fwrc::IoFailed;
            }
            done += put;
        }
        *size += static_cast<std::uint64_t>(got);
    }
    // Sealing has to follow the last write, because F_SEAL_WRITE blocks further ones; F_SEAL_SEAL
    // then fixes the set of seals. The descriptor's offset stays at the end of the data, which
    // does not affect VerifyCopy, as it maps from offset 0.
    if (fcntl(copy->Get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        return fwrc::IoFailed;
    }
    return fwrc::Ok;
}

// Verifies the sealed copy through a read-only view of it.
FwCode VerifyCopy(int fd, std::uint64_t size)
{
    // mmap rejects a length of 0, so an empty file is given to the verifier as an empty stream and
    // gets its result from there.
    if (size == 0) {
        OrnMemoryStream empty;
        return VerifyModuleSignature(&empty);
    }
    void* view = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
        return fwrc::IoFailed;
    }
    OrnMemoryStream stream(view, size);
    const FwCode code = VerifyModuleSignature(&stream);
    // The stream was built on this view, so the mapping has to last until verification has
    // returned.
    munmap(view, static_cast<std::size_t>(size));
    return code;
}

} // namespace

bool IsFactorySignatureVerificationEnabled()
{
    OrnBasWinRegistryHandle key(HKEY_LOCAL_MACHINE);
    // A failed open or read counts as on whatever its cause, so a registry error cannot switch
    // verification off.
    if (OrnFailed(key.OpenKeyIfExists(u"Software\\Orn"))) {
        return true;
    }
    std::uint32_t value = 0;
    if (OrnFailed(key.GetDWordValue(value, u"FactorySignatureVerification"))) {
        return true;
    }
    return value != 0;
}

FwCode CQModuleFileVerifier::VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file)
{
    if (file == nullptr) {
        return fwrc::BadArgument;
    }
    *file = nullptr;
    // This runs before the path is examined. With verification off the result is Ok and *file
    // stays null, so callers must be ready for success without a file.
    if (!IsFactorySignatureVerificationEnabled()) {
        if (m_logger != nullptr && m_logger->Threshold() <= kOrnLogLevelWarning) {
            (void)OrnLogWarning(kLogFileId, 1, m_logger, "module loaded without signature verification",
                                modulePath != nullptr ? modulePath : u"");
        }
        return fwrc::Ok;
    }
    std::string host;
    if (modulePath == nullptr || !FwHostPath(modulePath, host) || host.empty() || host.front() != '/') {
        return fwrc::BadArgument;
    }
    // The path is resolved once; measuring and copying both use this descriptor, so replacing the
    // path in between has no effect.
    OrnScopedFd source(open(host.c_str(), O_RDONLY | O_CLOEXEC));
    if (source.Get() < 0) {
        return errno == ENOENT || errno == ENOTDIR ? fwrc::FileNotFound : fwrc::IoFailed;
    }
    struct stat st {};
    // Directories, pipes and devices are refused here, as their size says nothing about how much a
    // read would deliver.
    if (fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return fwrc::BadArgument;
    }
    // The copy lives in memory: a size above the cap is refused before
    // anything is read.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxModuleBytes) {
        return fwrc::LimitExceeded;
    }
    OrnScopedFd copy;
    std::uint64_t size = 0;
    FwCode code = SealedCopy(source.Get(), &copy, &size);
    if (OrnFailed(code)) {
        return code;
    }
    code = VerifyCopy(copy.Get(), size);
    if (OrnFailed(code)) {
        return code;
    }
    auto* handed = new (std::nothrow) CQSealedModuleFile(copy.Get());
    if (handed == nullptr) {
        return fwrc::OutOfMemory;
    }
    // The new object now closes the descriptor. Without this release the scoped holder would close
    // it too, on return.
    copy.Release();
    *file = handed;
    return fwrc::Ok;
}

void CQModuleFileVerifier::ReleaseModuleFile(IQVerifiedModuleFile* file)
{
    // The cast is valid only for objects made by VerifyModuleFile. Null is accepted, since
    // deleting null does nothing.
    delete static_cast<CQSealedModuleFile*>(file);
}
