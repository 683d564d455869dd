/*
 * Turns a listing that reports tasks by callback into a filled vector. ListInstallTasks hands the
 * source a collector on the stack, and each Add appends one record.
 */
#include "setup/CQInstallTaskListCollector.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"

#include <new>
#include <utility>

FwCode CQInstallTaskListCollector::Add(IOrnBaseInstallTask* task)
{
    CQInstallTaskRecord record;
    ORN_RETURN_IF_FAILED(record.Fill(task));
    // Growing the vector can throw; the guard turns that into a result code for the source.
    return OrnCallGuarded([&]() -> OrnCode {
        m_records.push_back(std::move(record));
        return rc::Ok;
    });
}

FwCode CQInstallTaskListCollector::Reserve(std::uint32_t count)
{
    return OrnCallGuarded([&]() -> OrnCode {
        // The count is added to the records already present: 3 records and a count of 5 reserve 8.
        m_records.reserve(m_records.size() + count);
        return rc::Ok;
    });
}

OrnCode ListInstallTasks(IOrnBaseInstallTaskSource* source, CQInstallTaskRecordVector& records,
                         std::uint32_t* count, std::uint8_t* showPending)
{
    if (source == nullptr) {
        return rc::BadArgument;
    }
    // These stand in for outputs the caller left null, so the source gets valid pointers either
    // way.
    std::uint32_t word = 0;
    std::uint8_t flag = 0;
    CQInstallTaskListCollector collector(records);
    return source->ListTasks(&collector, count != nullptr ? count : &word,
                             showPending != nullptr ? showPending : &flag);
}
