// Slot positions of interfaces whose operations have fixed places: callers
// built against the numbered layout reach each operation by its slot. On
// this ABI (Itanium C++) a pointer to a virtual member holds 1 + the byte
// offset of its slot in the virtual table, which gives the slot index; a
// virtual destructor takes two slots.
#include "base/components/OrnNamedObjectRegistry.h"
#include "base/core/OrnResult.h"
#include "base/machine/IOrnSystemInfo.h"
#include "base/streams/OrnBlob.h"
#include "base/sync/OrnWaitSet.h"
#include "base/threads/OrnTimer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Reads the slot index out of the representation of a member pointer, without an object or a call.
// With 8-byte pointers the third slot is held as 17, and (17 - 1) / 8 gives index 2.
template <class Member>
std::size_t SlotOf(Member member)
{
    // The two words are the function part and the adjustment of the this pointer. An ABI with a
    // different size stops the build here instead of yielding wrong slot numbers.
    static_assert(sizeof(Member) == 2 * sizeof(void*), "Itanium member pointer");
    std::uintptr_t raw[2];
    // Copying the bytes avoids reading the member pointer through an unrelated type. Only the
    // first word is used afterwards.
    std::memcpy(raw, &member, sizeof raw);
    // A non-virtual member holds its function address instead, whose low bit is clear in this
    // layout. EXPECT only records the failure, so a meaningless slot number is still returned
    // then.
    EXPECT_EQ(raw[0] & 1u, 1u) << "not a virtual member";
    return static_cast<std::size_t>((raw[0] - 1) / sizeof(void*));
}

// Takes the slots in the numbered order of the operations and requires them to follow one another
// from first without a gap. Swapping two declarations fails at both places; inserting a new
// virtual function fails from that place on.
void ExpectConsecutive(const std::vector<std::size_t>& slots, std::size_t first)
{
    for (std::size_t i = 0; i < slots.size(); ++i) {
        EXPECT_EQ(slots[i], first + i) << "operation " << i + 1;
    }
}

// Starting at slot 0 means that no virtual destructor is declared ahead of these operations. One
// placed there would take slots 0 and 1 and push the first operation to slot 2.
TEST(InterfaceSlots, OperationsComeFirstWhereNoDestructorIsNumbered)
{
    ExpectConsecutive({SlotOf(&OrnWaitSet::WaitPrimitive), SlotOf(&OrnWaitSet::OnMessageInput)}, 0);
    ExpectConsecutive({SlotOf(&IOrnTimerCallback::OnTimer)}, 0);
    ExpectConsecutive({SlotOf(&IOrnSerializable::Serialize), SlotOf(&IOrnSerializable::Deserialize)}, 0);
    // Release second, GetResult fourth.
    ExpectConsecutive({SlotOf(&IOrnPendingOperation::AddRef), SlotOf(&IOrnPendingOperation::Release),
                       SlotOf(&IOrnPendingOperation::Reserved), SlotOf(&IOrnPendingOperation::GetResult)},
                      0);
}

// The destructor fills slots 0 and 1, so Register is expected in slot 2 and QueryTaskStatus, the
// fifth operation, in slot 6.
TEST(InterfaceSlots, NamedObjectServiceOpensWithItsDestructor)
{
    ExpectConsecutive({SlotOf(&IOrnNamedObjectService::Register), SlotOf(&IOrnNamedObjectService::Unregister),
                       SlotOf(&IOrnNamedObjectService::Notify), SlotOf(&IOrnNamedObjectService::SubmitBlob),
                       SlotOf(&IOrnNamedObjectService::QueryTaskStatus)},
                      2);
}

// Pins slots 0 to 31. The name GetSpecialFolderForUser alone does not tell the template which
// overload is meant, so a cast to the exact signature picks it. The overload with three texts
// belongs in slot 2 and the one with a single text in slot 3; swapping their declarations fails
// here.
TEST(InterfaceSlots, SystemInfoKeepsItsThirtyTwoOperationsInOrder)
{
    using S = IOrnSystemInfo;
    using ThreeTexts = OrnCode (S::*)(std::uint32_t, OrnWideString&, OrnWideStringRef, OrnWideStringRef,
                                      OrnWideStringRef);
    using OneText = OrnCode (S::*)(std::uint32_t, OrnWideString&, OrnWideStringRef);
    ExpectConsecutive({SlotOf(&S::GetOsVersion),
                       SlotOf(&S::CreateProfileEnumerator),
                       SlotOf(static_cast<ThreeTexts>(&S::GetSpecialFolderForUser)),
                       SlotOf(static_cast<OneText>(&S::GetSpecialFolderForUser)),
                       SlotOf(&S::GetDnsDomain),
                       SlotOf(&S::IsWindows2k),
                       SlotOf(&S::IsWindowsXP),
                       SlotOf(&S::IsWindowsServer2k3),
                       SlotOf(&S::IsWindowsVista),
                       SlotOf(&S::IsWindowsVistaOrHigher),
                       SlotOf(&S::IsWindowsServer2k8),
                       SlotOf(&S::IsWindows7),
                       SlotOf(&S::IsWindowsServer2k8R2),
                       SlotOf(&S::IsWindows8),
                       SlotOf(&S::IsWindows8_1),
                       SlotOf(&S::IsWindowsServer2012),
                       SlotOf(&S::IsWindows10),
                       SlotOf(&S::IsWindows10Server),
                       SlotOf(&S::IsHomeEditionOs),
                       SlotOf(&S::IsWebEditionOs),
                       SlotOf(&S::IsDataCenterEditionOs),
                       SlotOf(&S::IsStorageServerEditionOs),
                       SlotOf(&S::IsEnterpriseEditionOs),
                       SlotOf(&S::GetOsInfoValue137),
                       SlotOf(&S::GetOsInfoValue138),
                       SlotOf(&S::GetOwnModuleDirectory),
                       SlotOf(&S::GetOwnModulePath),
                       SlotOf(&S::IsWinInSafeMode),
                       SlotOf(&S::GetProcessName),
                       SlotOf(&S::GetFileNameOfPath),
                       SlotOf(&S::GetSessionIdForProcess),
                       SlotOf(&S::GetUserSidOfProcess)},
                      0);
}

} // namespace
