/*
 * Checks how result codes separate success from failure, how NTSTATUS and errno values are turned
 * into them, and how counted references and the exception guard behave. The severity in a code
 * decides its meaning: 0 and 1 are successes, 2 and 3 failures. The reference tests use an object
 * that counts its own destruction, so they see at which release the last reference goes.
 */
#include "base/core/NtStatusConversion.h"
#include "base/core/OrnException.h"
#include "base/core/OrnInterface.h"
#include "base/core/ResultCodes.h"
#include "platform/sys/OrnSysErrors.h"

#include <gtest/gtest.h>

namespace {

TEST(ResultCodes, SignTestSeparatesFailuresFromSuccesses)
{
    EXPECT_TRUE(OrnFailed(rc::TimeOut)); // a warning is a failure
    EXPECT_TRUE(OrnFailed(rc::OutOfMemory));
    EXPECT_TRUE(OrnSucceeded(rc::AlreadyPresent));
    EXPECT_TRUE(OrnSucceeded(rc::Ok));
    EXPECT_EQ(OrnMakeCode(3, 1, 0x45), rc::BadData);
    EXPECT_EQ(OrnMakeCode(1, 1, 0x18B), rc::ShortRead);
}

TEST(ResultCodes, NtStatusConversionFollowsSeverityRule)
{
    struct Row {
        std::uint32_t status;
        OrnCode expected;
    };
    // The top two bits of a status are its severity: 3 in 0xC0000011, 2 in 0x8000001A, 1 in
    // 0x40000000. The status 0x00000102 has severity 0 but is not zero; it becomes a code of
    // severity 1, so that its number 1460 is kept instead of collapsing into Ok.
    const Row rows[] = {
        {0x00000000, rc::Ok},
        {0x80000005, rc::BufferTooSmall},
        {0xC0000011, OrnCreateErrorCodeFromWin32(3, 38)},
        {0x8000001A, OrnCreateErrorCodeFromWin32(2, 259)},
        {0x40000000, OrnCreateErrorCodeFromWin32(1, RtlNtStatusToDosError(0x40000000))},
        {0x00000102, OrnCreateErrorCodeFromWin32(1, 1460)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ErrorFromNtStatus(static_cast<NTSTATUS>(row.status)), row.expected) << std::hex << row.status;
    }
    // Severity 3 makes an error, severity 1 a success with information.
    EXPECT_TRUE(OrnFailed(ErrorFromNtStatus(nt::STATUS_ACCESS_DENIED)));
    EXPECT_TRUE(OrnSucceeded(ErrorFromNtStatus(nt::STATUS_TIMEOUT)));
    EXPECT_EQ(OrnCodeSeverity(ErrorFromNtStatus(static_cast<NTSTATUS>(0x8000001A))), 2u);
}

TEST(ResultCodes, ErrnoTwinFollowsTheSameRule)
{
    EXPECT_EQ(ErrorFromErrno(0), rc::Ok);
    EXPECT_EQ(ErrorFromErrno(ENOMEM), rc::OutOfMemory);
    EXPECT_EQ(ErrorFromErrno(ENOENT), OrnCreateErrorCodeFromWin32(3, 2));
    EXPECT_EQ(ErrorFromErrno(EACCES), OrnCreateErrorCodeFromWin32(3, 5));
}

class Probe : public OrnRefCounted<IOrnRefCounted> {
public:
    explicit Probe(int* destroyed) : m_destroyed(destroyed) {}
    ~Probe() override { ++*m_destroyed; }

private:
    // Points to a counter in the test, which has to outlive the object.
    int* m_destroyed;
};

TEST(RefCounted, ReleaseDestroysAtZeroOnly)
{
    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    // A new object already has one reference, its creator's, so the first AddRef returns 2 and
    // three releases are needed in the end.
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->AddRef(), 3u);
    EXPECT_EQ(p->Release(), 2u);
    EXPECT_EQ(p->Release(), 1u);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(destroyed, 1);
}

TEST(RefCounted, PointerOperations)
{
    int destroyedA = 0;
    int destroyedB = 0;
    IOrnRefCounted* target = new Probe(&destroyedA);
    IOrnRefCounted* source = nullptr;
    MoveInterfacePtr(target, source); // null source: old released, target null
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(target, nullptr);

    InterfacePair<IOrnRefCounted, IOrnRefCounted> pair;
    pair.first = new Probe(&destroyedB);
    // Releasing the old pointer before taking the new reference would drop the only one and
    // destroy the object here.
    InterfacePair<IOrnRefCounted, IOrnRefCounted>::Assign(pair, pair); // self-assignment keeps it alive
    EXPECT_EQ(destroyedB, 0);
    ReleaseInterfacePtr(pair.first);
    EXPECT_EQ(destroyedB, 1);
    EXPECT_EQ(pair.first, nullptr);

    int destroyedC = 0;
    // Adopt takes over the creator's reference without adding one. Copying to b makes two, a = b
    // must leave it at two, and b = nullptr leaves the one that a drops at the end.
    OrnPtr<Probe> a = OrnPtr<Probe>::Adopt(new Probe(&destroyedC));
    OrnPtr<Probe> b = a;
    a = b; // self via another holder
    b = nullptr;
    EXPECT_EQ(destroyedC, 0);
    a = nullptr;
    EXPECT_EQ(destroyedC, 1);
}

TEST(OrnExceptionTest, GuardTurnsEscapesIntoOutOfMemory)
{
    // The guard does not pass on the code that was thrown: BadData comes out as OutOfMemory.
    EXPECT_EQ(OrnCallGuarded([] { ThrowIfFailed(rc::BadData); return rc::Ok; }), rc::OutOfMemory);
    // AlreadyPresent is a success, so nothing is thrown and the lambda's own Ok is returned.
    EXPECT_EQ(OrnCallGuarded([] { ThrowIfFailed(rc::AlreadyPresent); return rc::Ok; }), rc::Ok);
    try {
        ThrowIfFailed(rc::BadData);
        FAIL();
    } catch (const OrnException& e) {
        EXPECT_EQ(e.Code(), rc::BadData);
    }
}

} // namespace
