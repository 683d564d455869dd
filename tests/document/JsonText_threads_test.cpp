#include <gtest/gtest.h>

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>

#include "document/DocLimits.h"
#include "document/JsonText.h"
#include "tests/common/SmallStack.h"

namespace {

// The smallest stack the system runs callbacks on. Sanitizers make every
// frame many times larger (about 14 times here under AddressSanitizer), so
// there the bound is scaled; it still fails if a level of nesting costs
// much more than it does now.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStack = 16 * 128 * 1024;
#else
constexpr std::size_t kStack = 128 * 1024;
#endif

void RunOnSmallStack(const std::function<void()>& fn) { RunOnStackOf(kStack, fn); }

} // namespace

// The deepest texts allowed, of arrays and of objects with members on both
// sides of the nested one, are read, written and freed on a callback's stack.
TEST(JsonText, DeepestTextsFitASmallStack)
{
    std::u16string arrays;
    std::u16string objects;
    for (std::size_t i = 0; i < doclimits::kMaxJsonDepth; ++i) {
        arrays += u"[1,";
        objects += u"{\"z\":\"text\",\"b\":true,\"m\":";
    }
    arrays += u"0";
    objects += u"0";
    for (std::size_t i = 0; i < doclimits::kMaxJsonDepth; ++i) {
        arrays += u"]";
        objects += u",\"a\":null}";
    }
    for (const std::u16string& text : {arrays, objects}) {
        std::u16string written;
        OrnCode parsed = rc::BadData;
        OrnCode wrote = rc::BadData;
        RunOnSmallStack([&] {
            CQJsonValue value;
            parsed = ParseJson(value, text);
            wrote = WriteJson(written, value);
        });
        EXPECT_EQ(parsed, rc::Ok);
        EXPECT_EQ(wrote, rc::Ok);
        EXPECT_EQ(written.size(), text.size());
    }
}
