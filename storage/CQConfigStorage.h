// Small named items that must survive a restart outside the document:
// configuration strings, stored scrambled under "Software\Orn\Qev\ConfigData",
// and status blobs, stored as one bzip2 stream (block size 9) under
// "Software\Orn\Qev\StatusData", both REG_BINARY in the machine hive (or the
// current user's after SetMachineWide(false)).
//
// Each holder owns its own object; no lock and nothing cached, so any
// thread may call. The credentials ("CCUserToken", "CCAdminToken",
// "CCDeviceId", "CCQevId") are kept only in the machine hive, whose file
// only the service can read; a value's text is never logged, only its name
// and length. Failures are returned as the registry layer or the stream
// gave them (0xE001003D for a missing value); outputs change only on
// success.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogger.h"
#include "platform/sys/IOrnString.h"
#include "platform/sys/OrnStringRef.h"
#include "storage/CQConfigStorageFactory.h"
#include "storage/CQRegistryBinaryAccessor.h"

class CQConfigStorage {
public:
    // The accessor and the logger come from the factory (null: the kind's
    // singleton); without a log manager or logger the storage logs nothing.
    explicit CQConfigStorage(CQConfigStorageFactory* factory = nullptr);
    virtual ~CQConfigStorage() = default;
    CQConfigStorage(const CQConfigStorage&) = delete;
    CQConfigStorage& operator=(const CQConfigStorage&) = delete;

    // 0, or the failure to make the accessor.
    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    [[nodiscard]] virtual OrnCode SetMachineWide(bool machineWide);
    // A credential while the storage is not machine-wide: 0xE0010002.
    [[nodiscard]] virtual OrnCode SetString(OrnStringRefBase<char16_t> name, OrnStringRefBase<char16_t> text);
    [[nodiscard]] virtual OrnCode GetString(OrnStringRefBase<char16_t> name, IOrnString& out);
    [[nodiscard]] virtual OrnCode EnumStrings(std::vector<std::u16string>& names);
    [[nodiscard]] virtual OrnCode DeleteString(OrnStringRefBase<char16_t> name);
    [[nodiscard]] virtual OrnCode SetStatusBlob(OrnStringRefBase<char16_t> name, const std::vector<std::uint8_t>& bytes);
    [[nodiscard]] virtual OrnCode GetStatusBlob(OrnStringRefBase<char16_t> name, std::vector<std::uint8_t>& out);
    [[nodiscard]] virtual OrnCode DeleteStatusBlob(OrnStringRefBase<char16_t> name);
    [[nodiscard]] virtual OrnCode EnumStatusBlobs(std::vector<std::u16string>& names);

private:
    OrnCode m_status = rc::Ok;
    OrnLogger* m_logger = nullptr;
    bool m_machineWide = true;
    std::unique_ptr<CQRegistryBinaryAccessor> m_accessor;
};
