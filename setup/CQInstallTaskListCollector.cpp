#include "setup/CQInstallTaskListCollector.h"

#include <new>
#include <utility>

FwCode CQInstallTaskListCollector::Add(IOrnBaseInstallTask* task)
{
    CQInstallTaskRecord record;
    const OrnCode code = record.Fill(task);
    if (OrnFailed(code)) {
        return code;
    }
    try {
        m_records.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    } catch (const std::length_error&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

FwCode CQInstallTaskListCollector::Reserve(std::uint32_t count)
{
    try {
        m_records.reserve(m_records.size() + count);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    } catch (const std::length_error&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode ListInstallTasks(IOrnBaseInstallTaskSource* source, CQInstallTaskRecordVector& records,
                         std::uint32_t* count, std::uint8_t* showPending)
{
    if (source == nullptr) {
        return rc::BadArgument;
    }
    std::uint32_t word = 0;
    std::uint8_t flag = 0;
    CQInstallTaskListCollector collector(records);
    return source->ListTasks(&collector, count != nullptr ? count : &word,
                             showPending != nullptr ? showPending : &flag);
}
