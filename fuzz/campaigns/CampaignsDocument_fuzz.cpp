// Campaigns document: any UTF-16 text is read as JSON, framed by the
// campaign parser, split campaign by campaign, and every rule operand goes
// through the operand readers and the five matchers. Nothing may crash,
// read out of bounds or hit undefined behaviour; results are only codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "campaigns/CQCampaignParser.h"
#include "campaigns/CQConstraintEvaluator.h"
#include "document/JsonText.h"

namespace {

void Operands(const CQJsonRef& operand)
{
    bool flag = false;
    std::u16string_view text;
    std::uint32_t u = 0;
    std::int32_t i = 0;
    (void)CQConstraintEvaluator::GetBool(operand, flag);
    (void)CQConstraintEvaluator::GetString(operand, text);
    (void)CQConstraintEvaluator::GetUInt32(operand, u);
    (void)JsonGetUInt32(operand, u);
    (void)JsonGetInt32(operand, i);
    CQJsonRef expression;
    std::u16string_view item;
    for (const char16_t* word : {u"product", u"name", u"platform"}) {
        (void)CQConstraintEvaluator::GetSelector(operand, word, item, expression);
    }
    if (OrnFailed(CQConstraintEvaluator::GetExpr(operand, expression))) {
        expression = operand;
    }
    std::uint8_t holds = 0;
    (void)CQConstraintEvaluator::MatchBoolExpr(expression, true, holds);
    (void)CQConstraintEvaluator::MatchStringExpr(expression, u"trial", holds);
    (void)CQConstraintEvaluator::MatchUInt32Expr(expression, 4294967295u, holds);
    (void)CQConstraintEvaluator::MatchInt32Expr(expression, -1, holds);
    (void)CQConstraintEvaluator::MatchDateExpr(expression, 134116992000000000ull, holds);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    CQJsonValue document;
    if (OrnFailed(ParseJson(document, text))) {
        return 0;
    }
    CQCampaignParser parser(nullptr);
    std::uint32_t version = 0;
    CQJsonValue list;
    if (OrnFailed(parser.ParseDocument(document, version, list))) {
        return 0;
    }
    if (list.Type() != kJsonArray) {
        std::abort();
    }
    for (const CQJsonValue& item : list.Items()) {
        std::u16string id;
        CQJsonRef target;
        std::u16string_view targetName;
        CQJsonRef actions;
        CQJsonRef constraints;
        std::uint32_t priority = 0;
        StringViewSet names;
        if (OrnFailed(parser.ParseCampaign(item, id, target, targetName, actions, constraints, priority, names))) {
            continue;
        }
        if (!names.Contains(targetName)) {
            std::abort(); // the own target name is always in the set
        }
        for (const auto& [key, value] : *constraints.Object()) {
            const CQJsonRef operand(&value);
            Operands(operand);
            if (value.Type() == kJsonArray) {
                for (const CQJsonValue& element : value.Items()) {
                    Operands(CQJsonRef(&element));
                }
            }
        }
    }
    return 0;
}
