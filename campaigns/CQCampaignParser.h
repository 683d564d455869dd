// Reads the campaigns document: checks its frame, keeps the campaigns of
// this product ("application" exactly "qev") and splits one campaign into
// the parts that the engine and the constraint evaluator need.
//
// Owned by the campaign engine; keeps no state between calls, so any
// thread may call. Outputs that refer into the document (target, names,
// constraints) stay valid while the caller's parsed document lives.
//
// A campaign whose record could never be stored in the document (a number,
// boolean or null inside "target" or "actions", an object element of an
// array without a string "id", an object whose "id" differs from its
// member name) is refused here with 0xE001F630, so that it cannot make the
// publication of every other campaign fail.
#pragma once

#include "base/core/ResultCodes.h"
#include "campaigns/CampaignHelpers.h"
#include "document/CQJsonValue.h"
#include "platform/framework/log/OrnLogger.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CQQueryParser;

class CQCampaignParser {
public:
    explicit CQCampaignParser(OrnLogger* logger);
    virtual ~CQCampaignParser();
    CQCampaignParser(const CQCampaignParser&) = delete;
    CQCampaignParser& operator=(const CQCampaignParser&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_valueParser ? rc::Ok : rc::OutOfMemory; }

    // At most this many campaigns of this product in one document: each
    // costs every run its evaluation, so a larger document is refused
    // whole (0xE0010073) and keeps nothing.
    static constexpr std::size_t kMaxCampaigns = 10000;

    // version: 1 when "version" is missing or no string, else its text
    // (radix 0, 4 bytes). list: made an array holding deep copies of the
    // kept campaigns in document order. 0xE0010045 for a root that is no
    // object or "campaigns" that is no array (0xE0010094 when missing),
    // 0xE0010073 for more than kMaxCampaigns campaigns to keep.
    [[nodiscard]] virtual OrnCode ParseDocument(const IQJsonAccess& document, std::uint32_t& version,
                                                CQJsonValue& list);
    // The same answers and list, but the kept campaigns are moved out of
    // the document instead of copied: for a caller that is done with it.
    // The document's other content stays as it was.
    [[nodiscard]] OrnCode TakeDocument(CQJsonValue& document, std::uint32_t& version, CQJsonValue& list);

    // actions keeps the caller's value when "actions" is missing or no
    // array. priority 500 without "group". An empty "id" is refused with
    // 0xE0010045.
    [[nodiscard]] virtual OrnCode ParseCampaign(const IQJsonAccess& campaign, std::u16string& id, CQJsonRef& target,
                                                std::u16string_view& targetName, CQJsonRef& actions,
                                                CQJsonRef& constraints, std::uint32_t& priority,
                                                StringViewSet& targetNames);

private:
    // The frame checks of ParseDocument; kept: the campaigns to keep, in
    // document order (they point into the document).
    [[nodiscard]] OrnCode SelectCampaigns(const IQJsonAccess& document, std::uint32_t& version, CQJsonValue& list,
                                          std::vector<const CQJsonValue*>& kept);
    [[nodiscard]] OrnCode CheckPublishable(std::u16string_view id, const CQJsonRef& target, const CQJsonRef& actions);

    OrnLogger* m_logger;
    std::unique_ptr<CQQueryParser> m_valueParser;
};
