/*
 * Runs a subclass's body on a kernel thread and lets the owner ask it to end. StartThread makes
 * sure a stop event exists, then hands the object to Trampoline, which calls Run and Cleanup and
 * records the end in m_state. Stopping is cooperative: the event is set, the body has to notice
 * it, and the owner waits on the thread handle.
 */
#include "platform/sys/OrnBasThread.h"

#include "platform/nt/NtThread.h"
#include "platform/nt/NtWait.h"
#include "platform/sys/OrnSysStatus.h"

OrnBasThread::~OrnBasThread()
{
    m_ownStopEvent.FreeResource();
    m_stopEvent = nullptr;
    FreeResource();
}

std::int32_t OrnBasThread::Initialize(OrnBasEvent* externalStopEvent)
{
    if (GetThreadState() == Running) {
        return orn::sys::kWrongState;
    }
    if (externalStopEvent != nullptr) {
        // Borrowed, not owned: the event must outlive its use by this thread.
        m_stopEvent = externalStopEvent;
        return orn::sys::kOk;
    }
    const std::int32_t code = m_ownStopEvent.Create(OrnBasEvent::ManualReset, false);
    if (OrnFailed(code)) {
        m_stopEvent = nullptr;
        return code;
    }
    m_stopEvent = &m_ownStopEvent;
    return orn::sys::kOk;
}

std::uint32_t OrnBasThread::Trampoline(void* self)
{
    auto* thread = static_cast<OrnBasThread*>(self);
    std::uint32_t code;
    try {
        // Cleanup is skipped when Run throws, and an exception from Cleanup replaces the code that
        // Run returned.
        code = static_cast<std::uint32_t>(thread->Run());
        thread->Cleanup();
    } catch (...) {
        // The only exception the system raises is an allocation that failed
        // where no result could be returned: the thread ends out of memory.
        code = static_cast<std::uint32_t>(orn::sys::kOutOfMemory);
    }
    // The last touch of the object: the owner may free it once the handle is signalled.
    thread->m_state.store(Ended, std::memory_order_release);
    return code;
}

std::int32_t OrnBasThread::StartThread(std::int32_t, void*, std::uint32_t, const char16_t*)
{
    if (GetThreadState() == Running) {
        return orn::sys::kWrongState;
    }
    if (m_stopEvent == nullptr) {
        const std::int32_t code = Initialize(nullptr);
        if (OrnFailed(code)) {
            return code;
        }
    }
    FreeResource(); // the handle of an earlier run
    // Stored before the thread exists, because a short body can store Ended before NtCreateThread
    // returns, and a later store would overwrite that.
    m_state.store(Running, std::memory_order_release);
    HANDLE handle = nullptr;
    std::uint32_t id = 0;
    const NTSTATUS status = NtCreateThread(&handle, &OrnBasThread::Trampoline, this, &id);
    if (status < 0) {
        m_state.store(NotStarted, std::memory_order_release);
        return orn::sys::CodeFromStatus(status);
    }
    m_threadId.store(id, std::memory_order_release);
    SetOwnedHandle(handle);
    return orn::sys::kOk;
}

std::int32_t OrnBasThread::RequestThreadStop()
{
    if (m_stopEvent == nullptr) {
        return orn::sys::kNotOpened;
    }
    return m_stopEvent->Set();
}

bool OrnBasThread::IsStopRequested() const
{
    // A wait of 0 ms polls without blocking.
    return m_stopEvent != nullptr && m_stopEvent->Wait(0) == orn::sys::kOk;
}

std::int32_t OrnBasThread::WaitForThreadToStop(std::int32_t ms)
{
    if (GetResourceType() != ResourceHandle) {
        return orn::sys::kOk;
    }
    return WaitHandle(ms);
}

std::int32_t OrnBasThread::StopThread(std::int32_t ms)
{
    const std::int32_t code = RequestThreadStop();
    // A failed request matters only when there is a thread to wait for; without a handle the wait
    // below reports success at once.
    if (OrnFailed(code) && GetResourceType() == ResourceHandle) {
        return code;
    }
    return WaitForThreadToStop(ms);
}

std::int32_t OrnBasThread::GetThreadExitCode(std::uint32_t* exitCode) const
{
    if (exitCode == nullptr) {
        return orn::sys::kBadArgument;
    }
    if (GetResourceType() != ResourceHandle) {
        return orn::sys::kNotOpened;
    }
    return orn::sys::CodeFromStatus(NtQueryThreadExitCode(GetHandle(), exitCode));
}

void OrnBasThread::Sleep(std::uint32_t ms)
{
    // Negative means relative, in units of 100 ns: 5 ms becomes -50000. Widening before the
    // multiplication keeps large values from overflowing 32 bits.
    const std::int64_t interval = -static_cast<std::int64_t>(ms) * 10000;
    (void)NtDelayExecution(false, &interval); // a relative delay cannot fail
}
