// Exceptions escaping a thread body: the body lives in this program, the
// thread entry that catches them in the platform library, and the thread is
// a real one started through the library's export.
#include "platform/sys/OrnBasThread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>

namespace {

struct OwnError {
    std::string what;
};

class ThrowingThread : public OrnBasThread {
public:
    explicit ThrowingThread(std::function<void()> body) : m_body(std::move(body)) {}
    std::int32_t Run() override
    {
        m_body();
        return 7;
    }

private:
    std::function<void()> m_body;
};

TEST(SysThreadException, EscapingExceptionEndsTheThreadOutOfMemory)
{
    const struct {
        const char* name;
        std::function<void()> body;
        std::uint32_t exitCode;
    } cases[] = {
        {"allocation failure", [] { throw std::bad_alloc(); }, 0xE0010001u},
        {"type of the program's own", [] { throw OwnError{"lost"}; }, 0xE0010001u},
        {"plain value", [] { throw 42; }, 0xE0010001u},
        {"no exception", [] {}, 7u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ThrowingThread thread(c.body);
        ASSERT_EQ(thread.StartThread(0, nullptr, 0, nullptr), 0);
        ASSERT_EQ(thread.WaitForThreadToStop(10000), 0);
        EXPECT_EQ(thread.GetThreadState(), OrnBasThread::Ended);
        std::uint32_t code = 0;
        ASSERT_EQ(thread.GetThreadExitCode(&code), 0);
        EXPECT_EQ(code, c.exitCode);
    }
}

} // namespace
