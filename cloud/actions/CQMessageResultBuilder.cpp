/*
 * Turns four caller texts into one JSON object and then into text. Build fills a value tree member
 * by member, carries the first failure in one code that skips the later steps, and writes the
 * output only once the tree is complete.
 */
#include "cloud/actions/CQMessageResultBuilder.h"

#include "base/log/OrnLog.h"
#include "document/JsonText.h"
#include "platform/sys/OrnStringRef.h"

#include <string_view>

static constexpr char16_t kOrnLogFileId[] = u"{B7D51E42-93A0-4C8F-A2E6-0F58C13B9D27}";

OrnCode CQMessageResultBuilder::Build(const char16_t* id, std::uint64_t idLength, const char16_t* contentId,
                                      std::uint64_t contentIdLength, const char16_t* result,
                                      std::uint64_t resultLength, const char16_t* severity,
                                      std::uint64_t severityLength, std::u16string& out)
{
    const std::u16string_view idText = OrnWideStringRef::FromPointer(id, idLength).View();
    CQJsonValue value;
    CQJsonMember idMember(&value, u"id");
    OrnCode r = JsonSetString(idMember, idText);
    if (OrnSucceeded(r)) {
        CQJsonMember member(&value, u"contentId");
        r = JsonSetString(member, OrnWideStringRef::FromPointer(contentId, contentIdLength).View());
    }
    // Refers into the same tree, so result and severity set through it land under "params" of
    // value.
    CQJsonMember params(&value, u"params");
    if (OrnSucceeded(r)) {
        CQJsonMember member(&params, u"result");
        r = JsonSetString(member, OrnWideStringRef::FromPointer(result, resultLength).View());
    }
    if (OrnSucceeded(r)) {
        CQJsonMember member(&params, u"severity");
        r = JsonSetString(member, OrnWideStringRef::FromPointer(severity, severityLength).View());
    }
    if (OrnFailed(r)) {
        // Logged with the id so that the failed answer can be matched to its action; out has not
        // been touched yet.
        ORN_LOG_ERROR(m_logger, idText, OrnLogResult{r});
        return r;
    }
    r = JsonToText(out, value);
    if (OrnFailed(r)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{r});
    }
    return r;
}
