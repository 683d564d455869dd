// The module-file verifier that the object factory asks before it loads a
// module file: unless "FactorySignatureVerification" in "Software\Orn" of
// the machine hive is 0, the file is copied into a sealed memory file (no
// writes, no growth, no shrinking), the embedded signature of that copy is
// verified, and the copy is handed back; the factory loads that very copy,
// so the bytes verified are the bytes loaded, whatever happens to the path
// afterwards. Module files without a signature of a known kind (the ELF
// libraries of this host among them) are refused with 0xA0018FB8.
//
// The copy is held in memory for as long as the module is loaded, so a file
// larger than kMaxModuleBytes is refused before it is copied.
//
// No state between calls; any thread. Codes: 0xE0010001 without memory,
// 0xE0010002 for a path that names no absolute file, 0xE001004C for a file
// that does not exist, 0xE0010073 for a file above kMaxModuleBytes,
// 0xE0010071 when the copy cannot be made, and the codes of
// VerifyModuleSignature. The handed-out file must go back through
// ReleaseModuleFile.
#pragma once

#include "platform/framework/log/OrnLogger.h"
#include "platform/framework/OrnBasObjectFactory.h"

#include <cstdint>

// Read anew on every call: an absent key or value, or one of another type,
// means verification is on.
bool IsFactorySignatureVerificationEnabled();

class CQModuleFileVerifier : public IQModuleFileVerifier {
public:
    // Far above the size of any module file the framework loads.
    static constexpr std::uint64_t kMaxModuleBytes = 128ull << 20;

    // `logger` (not owned, may be null) receives the warning that
    // verification is switched off.
    explicit CQModuleFileVerifier(OrnLogger* logger = nullptr) : m_logger(logger) {}

    FwCode VerifyModuleFile(const char16_t* modulePath, IQVerifiedModuleFile** file) override;
    void ReleaseModuleFile(IQVerifiedModuleFile* file) override;

private:
    OrnLogger* m_logger;
};
