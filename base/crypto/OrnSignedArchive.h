// A zip file that is trusted only after its detached signature ("<zip>.qfs"
// next to it) verifies. The zip's bytes are read once, verified, and the
// archive is opened from those same bytes, so nothing can swap the file
// between the check and the use.
#pragma once

#include "base/components/CQComponentLoader.h"
#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "platform/framework/cmla/IOrnFrameworkObject.h"
#include "platform/framework/log/OrnLogger.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The largest zip that is read (bytes).
constexpr std::uint64_t kOrnSignedArchiveMaxSize = 64u << 20;

class IOrnSignedArchive {
public:
    virtual ~IOrnSignedArchive() = default;
    // Writes the entry's bytes into `output` and rewinds it to 0.
    [[nodiscard]] virtual OrnCode ReadEntry(const char16_t* entryName, IOrnStream* output) = 0;
};

class OrnSignedArchive final : public IOrnSignedArchive {
public:
    // `zipName` lies in this module's folder; the outcome is Status().
    OrnSignedArchive(const char16_t* zipName, const char16_t* entryPassword, OrnLogger* logger);
    ~OrnSignedArchive() override;

    [[nodiscard]] OrnCode Status() const { return m_status; }
    [[nodiscard]] OrnCode ReadEntry(const char16_t* entryName, IOrnStream* output) override;
    // Reads, verifies and opens the zip at `zipPath`; construction calls it.
    [[nodiscard]] OrnCode Open(const char16_t* zipPath);
    // Replaces the key object in the holder with the archive key object.
    [[nodiscard]] OrnCode CreateArchiveKeyObject(IOrnKeyObject** holder);

private:
    OrnCode m_status = rc::Ok;
    std::mutex m_lock;
    bool m_opened = false;
    OrnLogger* m_logger;
    std::u16string m_entryPassword;
    CQComponentLoader* m_loader = nullptr;
    IOrnFrameworkObject* m_framework = nullptr;
    IOrnArchiveService* m_service = nullptr;
    IOrnArchive* m_archiveObject = nullptr;
    IOrnOpenArchive* m_openArchive = nullptr;
};

// Creates an archive; a failed construction is destroyed and its status
// returned.
[[nodiscard]] OrnCode CreateSignedArchive(const char16_t* zipName, const char16_t* entryPassword,
                                          OrnLogger* logger, IOrnSignedArchive** archive);
