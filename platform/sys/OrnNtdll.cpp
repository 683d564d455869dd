/*
 * Reports the redirection function as absent; calling it anyway leaves the previous value
 * unwritten.
 */
#include "platform/sys/OrnNtdll.h"

bool OrnNtdllIsFnLoaded_RtlWow64EnableFsRedirectionEx()
{
    return false;
}

NTSTATUS OrnNtdll_RtlWow64EnableFsRedirectionEx(std::uint64_t, std::uint64_t*)
{
    return nt::STATUS_NOT_IMPLEMENTED;
}
