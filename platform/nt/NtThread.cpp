/*
 * Runs caller routines on detached std::threads and represents each by a kernel object that a
 * handle refers to. The running thread holds its own reference to the object, so closing the
 * handle early does not stop the thread or destroy what it still has to write. When the routine
 * returns, the thread stores the exit code and wakes waiters under the dispatcher lock, which is
 * also held to read the code. Ids come from one counter, and a thread-local copy lets a thread ask
 * for its own.
 */
#include "platform/nt/NtThread.h"

#include "platform/nt/HandleTable.h"
#include "platform/nt/KernelObject.h"

#include <atomic>
#include <memory>
#include <new>
#include <thread>

namespace {

std::atomic<std::uint32_t> g_nextThreadId{4};
thread_local std::uint32_t t_threadId = 0;

std::uint32_t NewThreadId()
{
    std::uint32_t id;
    do {
        // Relaxed order is enough, as only the atomic step matters and no other data is published
        // through the counter. The 32-bit value wraps from 0xFFFFFFFC to 0, and the loop skips
        // both.
        id = g_nextThreadId.fetch_add(4, std::memory_order_relaxed);
    } while (id == 0 || id == 0xFFFFFFFCu); // keep clear of 0 and of the 0xFFFFFFFF marker
    return id;
}

class ThreadObject final : public nt::KernelObject {
public:
    explicit ThreadObject(std::uint32_t id) : m_id(id) {}
    bool IsWaitable() const override { return true; }
    bool IsSignalled() const override { return m_finished; }
    std::uint32_t Id() const { return m_id; }
    // Under the dispatcher lock.
    void Finish(std::uint32_t code)
    {
        m_exitCode = code;
        m_finished = true;
    }
    std::uint32_t ExitCode() const { return m_finished ? m_exitCode : STILL_ACTIVE; }

private:
    const std::uint32_t m_id;
    bool m_finished = false;
    std::uint32_t m_exitCode = 0;
};

NTSTATUS Lookup(HANDLE threadHandle, std::shared_ptr<ThreadObject>* out)
{
    *out = nt::ReferenceHandleAs<ThreadObject>(threadHandle);
    if (!*out) {
        return nt::ReferenceHandle(threadHandle) ? nt::STATUS_OBJECT_TYPE_MISMATCH
                                                 : nt::STATUS_INVALID_HANDLE;
    }
    return nt::STATUS_SUCCESS;
}

} // namespace

NTSTATUS NtCreateThread(HANDLE* threadHandle, NtThreadStartRoutine start, void* argument,
                        std::uint32_t* threadId)
{
    if (threadHandle == nullptr || start == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    std::shared_ptr<ThreadObject> object(new (std::nothrow) ThreadObject(NewThreadId()));
    if (!object) {
        return nt::STATUS_INSUFFICIENT_RESOURCES;
    }
    // Making the handle first means that a failure here returns with no thread started.
    HANDLE handle = nt::InsertHandle(object);
    if (handle == nullptr) {
        return nt::STATUS_INSUFFICIENT_RESOURCES;
    }
    try {
        std::thread([object, start, argument]() {
            // Set before the routine runs, so GetCurrentThreadId inside it gives the id reported
            // to the creator and does not draw a new one.
            t_threadId = object->Id();
            const std::uint32_t code = start(argument);
            // Taken only after the routine has returned, so the routine itself can use calls that
            // need this lock.
            std::lock_guard<std::mutex> hold(nt::DispatcherLock());
            object->Finish(code);
            nt::WakeAllWaitersLocked();
        }).detach();
    } catch (...) {
        (void)NtClose(handle); // the handle was just made here; only its creation can fail
        return nt::STATUS_INSUFFICIENT_RESOURCES;
    }
    if (threadId != nullptr) {
        *threadId = object->Id();
    }
    *threadHandle = handle;
    return nt::STATUS_SUCCESS;
}

NTSTATUS NtQueryThreadExitCode(HANDLE threadHandle, std::uint32_t* exitCode)
{
    std::shared_ptr<ThreadObject> object;
    const NTSTATUS status = Lookup(threadHandle, &object);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    if (exitCode == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(nt::DispatcherLock());
    *exitCode = object->ExitCode();
    return nt::STATUS_SUCCESS;
}

NTSTATUS NtQueryThreadId(HANDLE threadHandle, std::uint32_t* threadId)
{
    std::shared_ptr<ThreadObject> object;
    const NTSTATUS status = Lookup(threadHandle, &object);
    if (status != nt::STATUS_SUCCESS) {
        return status;
    }
    if (threadId == nullptr) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    *threadId = object->Id();
    return nt::STATUS_SUCCESS;
}

std::uint32_t GetCurrentThreadId()
{
    if (t_threadId == 0) {
        t_threadId = NewThreadId();
    }
    return t_threadId;
}

NTSTATUS NtDelayExecution(bool, const std::int64_t* interval)
{
    if (interval == nullptr || *interval > 0) {
        return nt::STATUS_INVALID_PARAMETER;
    }
    if (*interval == 0) {
        std::this_thread::yield();
        return nt::STATUS_SUCCESS;
    }
    // Adding 1 before negating avoids overflow for the lowest 64-bit value, whose magnitude does
    // not fit the signed type. For -15000 this gives 14999 + 1 = 15000 units, and the next line
    // rounds up to 2 ms.
    const std::uint64_t units = static_cast<std::uint64_t>(-(*interval + 1)) + 1;
    const std::uint64_t ms = (units + 9999) / 10000;
    // A wait on nothing that only its limit ends.
    (void)nt::WaitForObjects(0, nullptr, false, &ms); // always ends by its limit
    return nt::STATUS_SUCCESS;
}
