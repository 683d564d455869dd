#include "setup/CQInstallTaskListCollector.h"

FwCode CQInstallTaskListCollector::Add(IOrnBaseInstallTask* task)
{
    CQInstallTaskRecord record;
    const OrnCode filled = record.Fill(task);
    if (OrnFailed(filled)) {
        return filled;
    }
    return m_records->PushBackSwap(record);
}

FwCode CQInstallTaskListCollector::Reserve(std::uint32_t count)
{
    return m_records->Reserve(m_records->Size() + count, true);
}
