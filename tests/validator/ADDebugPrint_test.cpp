/*
 * Checks that debug prints reach a registered listener with their wide arguments filled in, and
 * reach nobody before it is set or after it is cleared. Keep is that listener and gathers the
 * texts in the vector passed as its context.
 */
#include "base/components/OrnFrameworkObject.h"
#include "validator/ADDebugPrint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void Keep(void* context, std::u16string_view text)
{
    // Builds an owned string, so the text outlives the call.
    static_cast<std::vector<std::u16string>*>(context)->emplace_back(text);
}

TEST(ADDebugPrintTest, FormatsWideTextThroughOurFormatter)
{
    ASSERT_EQ(InitFrameworkObject(), rc::Ok);
    std::vector<std::u16string> printed;
    ADDebugPrint(u"nobody listens %s\n", u"yet");
    SetADDebugListener(&Keep, &printed);
    // Wide texts beyond ASCII and longer than the stack buffer of the
    // formatter come through unit for unit.
    const std::u16string id = u"app-\u00e4\U0001F600";
    const std::u16string json(5000, u'x');
    ADDebugPrint(u"CQBaseADValidator::Validate - application %s has no version attribute\n", id.c_str());
    ADDebugPrint(u"JSON: %s|%d\n", json.c_str(), 7);
    SetADDebugListener(nullptr, nullptr);
    ADDebugPrint(u"gone %s\n", u"again");
    // Four prints were made; the first and the last must not arrive.
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], u"CQBaseADValidator::Validate - application " + id + u" has no version attribute\n");
    EXPECT_EQ(printed[1], u"JSON: " + json + u"|7\n");
}

} // namespace
