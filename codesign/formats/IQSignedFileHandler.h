// The interface of the per-format signed-file handlers and the base class
// they share. The signature driver creates one handler per file, opens it,
// lets it verify the signature and the file's digest and reads the signer's
// chain and time stamp through it.
//
// A handler belongs to one verification on one thread and is not reference
// counted: Destroy deletes it (a null handler is accepted). Before a
// successful Open every question answers 0xE0010078; an open handler
// without a signature answers 0xA0018FB6 to the chain questions, false to
// HasTimestamp and 0xE0010078 to GetTimestampTime. ReservedOperation
// answers 0xE001003C in every handler.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "codesign/x509/CQX509Certificate.h"

#include <cstdint>

class OrnMemoryStream;

class IQSignedFileHandler {
public:
    static void Destroy(IQSignedFileHandler* handler) { delete handler; }
    virtual ~IQSignedFileHandler() = default;

    [[nodiscard]] virtual OrnCode GetSignerChainLength(std::uint64_t* count) = 0;
    [[nodiscard]] virtual OrnCode GetCounterSignerChainLength(std::uint64_t* count) = 0;
    // Index 0 is the signing certificate, the last the one nearest the
    // root. The item stays valid while the handler lives.
    [[nodiscard]] virtual OrnCode GetSignerChainItem(const QCertItemRecord** item, std::int32_t index,
                                                     QCertItemKind kind) = 0;
    [[nodiscard]] virtual OrnCode GetCounterSignerChainItem(const QCertItemRecord** item, std::int32_t index,
                                                            QCertItemKind kind) = 0;
    // The signature, its chains and the file's digest; later calls answer
    // the first call's outcome again.
    [[nodiscard]] virtual OrnCode VerifyDigest() = 0;
    // Opened and a signature found.
    virtual bool IsOpen() = 0;
    virtual bool HasTimestamp() = 0;
    // 100-ns units since 1601-01-01 UTC.
    [[nodiscard]] virtual OrnCode GetTimestampTime(std::uint64_t* time) = 0;
    [[nodiscard]] virtual OrnCode QueryInstallerType(const std::uint16_t* codes, std::uint64_t count,
                                                     bool flag, bool* found) = 0;
    [[nodiscard]] virtual OrnCode ReservedOperation() { return rc::NotImplemented; }
    // The signature's digest algorithm into `algorithm`, the file's digest
    // under it into `stream`.
    [[nodiscard]] virtual OrnCode GetFileDigest(OrnMemoryStream* algorithm, IOrnStream* stream) = 0;
    [[nodiscard]] virtual OrnCode Open() = 0;
};

// The base of every handler: holds the file (not owned; the driver keeps it
// open while the handler lives) and answers the installer-type question
// with "not found" for the formats that carry no installer type.
class CQSignedFileHandler : public IQSignedFileHandler {
public:
    explicit CQSignedFileHandler(IOrnStream* file) : file(file) {}
    CQSignedFileHandler(const CQSignedFileHandler&) = delete;
    CQSignedFileHandler& operator=(const CQSignedFileHandler&) = delete;

    [[nodiscard]] OrnCode QueryInstallerType(const std::uint16_t*, std::uint64_t, bool, bool* found) override
    {
        if (found != nullptr) {
            *found = false;
        }
        return rc::Ok;
    }

protected:
    IOrnStream* file;
};
