/*
 * Compares what CaptureStackFrame records with values the compiler and pthread supply
 * independently. A helper captures its own frame together with its frame address and entry point,
 * and the checks bound the return address and the stack pointer by these. The helper runs on the
 * test's own thread and on a thread with a stack chosen by the test, where the stack base is known
 * exactly. The last test uses the recorded return address to look up the module that contains the
 * caller.
 */
#include "base/core/CaptureStackFrame.h"
#include "platform/machine/OrnModule.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Captured {
    OrnBasStackFrameX64 frame;
    std::uint64_t callerFrame;
    std::uint64_t callerStart;
};

// Has to stay out of line: inlined into a test, the call would return into the test's body and the
// bounds around callerStart would not apply.
__attribute__((noinline)) Captured CaptureHere()
{
    Captured c{};
    c.callerFrame = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
    c.callerStart = reinterpret_cast<std::uint64_t>(&CaptureHere);
    EXPECT_EQ(CaptureStackFrame(&c.frame), rc::Ok);
    return c;
}

void ExpectPlausible(const Captured& c)
{
    // The return address leads into CaptureHere, just after its call.
    EXPECT_GT(c.frame.returnAddress, c.callerStart);
    EXPECT_LT(c.frame.returnAddress, c.callerStart + 4096);
    // The caller's stack pointer lies below its frame pointer, on this stack.
    EXPECT_LE(c.frame.stackPointer, c.callerFrame);
    EXPECT_GT(c.frame.stackPointer + 64 * 1024, c.callerFrame);
    EXPECT_LT(c.frame.stackPointer, c.frame.stackBase);
    EXPECT_EQ(c.frame.stackPointer % 8, 0u);
}

TEST(CaptureStackFrame, RecordsTheCallersFrameAndStackBase)
{
    ExpectPlausible(CaptureHere());
}

TEST(CaptureStackFrame, StackBaseIsTheTopOfTheThreadsOwnStack)
{
    constexpr std::size_t kSize = 256 * 1024;
    std::vector<std::uint8_t> stack(kSize + 4096);
    // Rounds up to a multiple of 4096: 0x1001 becomes 0x2000, while 0x1000 stays. The 4096 spare
    // bytes in the vector leave room for kSize bytes after the rounding.
    const std::uint64_t aligned =
        (reinterpret_cast<std::uint64_t>(stack.data()) + 4095) & ~std::uint64_t{4095};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, reinterpret_cast<void*>(aligned), kSize), 0);
    Captured seen{};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* out) -> void* {
                      *static_cast<Captured*>(out) = CaptureHere();
                      return nullptr;
                  },
                  &seen),
              0);
    // The join must come before seen is read and before the vector that serves as the thread's
    // stack is destroyed.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(seen.frame.stackBase, aligned + kSize);
    EXPECT_GE(seen.frame.stackPointer, aligned);
    ExpectPlausible(seen);
}

TEST(CaptureStackFrame, ReturnAddressNamesTheModuleOfTheCaller)
{
    const Captured c = CaptureHere();
    std::u16string path;
    ASSERT_EQ(OrnBasGetStackFrameModulePath(reinterpret_cast<const void*>(c.frame.returnAddress), path), 0);
    const std::u16string name = u"base_tests";
    ASSERT_GE(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
}

} // namespace
