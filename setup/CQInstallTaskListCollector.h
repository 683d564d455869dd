// Turns one listing of the framework's install task source into a vector of
// CQInstallTaskRecord, owned by the caller; the source calls Reserve, then
// Add once per task, on the caller's thread, inside the listing call.
#pragma once

#include "base/containers/OrnVector.h"
#include "platform/framework/base/IOrnBaseInstall.h"
#include "setup/CQInstallTaskRecord.h"

class CQInstallTaskListCollector final : public IOrnBaseInstallTaskCollector {
public:
    explicit CQInstallTaskListCollector(OrnVector<CQInstallTaskRecord>& records) : m_records(&records) {}

    // Fills a record from the task and appends it; a failing fill or growth
    // leaves the vector as it was and is returned.
    FwCode Add(IOrnBaseInstallTask* task) override;
    // Room for exactly the current count plus count; 0xE0010001 without memory.
    FwCode Reserve(std::uint32_t count) override;

private:
    OrnVector<CQInstallTaskRecord>* m_records;
};
