// Turns one listing of the install task source into records: handed to the
// source's listing operation, it appends one CQInstallTaskRecord to the
// caller's vector per task. Lives on the caller's stack for one listing;
// the vector is the caller's.
#pragma once

#include "setup/CQInstallTaskRecord.h"

class CQInstallTaskListCollector final : public IOrnBaseInstallTaskCollector {
public:
    explicit CQInstallTaskListCollector(CQInstallTaskRecordVector& records) : m_records(records) {}

    // Fills a record from the task; a failing fill adds nothing and is
    // returned; 0xE0010001 when the vector cannot grow.
    FwCode Add(IOrnBaseInstallTask* task) override;
    // Capacity for exactly the current size plus count.
    FwCode Reserve(std::uint32_t count) override;

private:
    CQInstallTaskRecordVector& m_records;
};

// Lists the source's tasks into `records` (appended); the source's code.
// `count` and `showPending` may be null when the caller does not use them.
[[nodiscard]] OrnCode ListInstallTasks(IOrnBaseInstallTaskSource* source, CQInstallTaskRecordVector& records,
                                       std::uint32_t* count = nullptr, std::uint8_t* showPending = nullptr);
