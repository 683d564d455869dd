// The evaluation run of the campaign engine: read and parse the campaigns
// document, evaluate every campaign, keep one winner per target name, let
// winners suppress weaker ones, ask the framework before a frequency-limited
// campaign is first shown, publish and arm the next run.
#include "campaigns/CQCampaignEngine.h"

#include "base/core/OrnCallGuarded.h"
#include "base/core/OrnPropagate.h"
#include "base/log/OrnLog.h"
#include "document/JsonText.h"
#include "messaging/CQHostMessages.h"
#include "messaging/HostMessageIds.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// Evaluate drives a run: it mirrors the state values, sends queued events one by one through
// EvaluateForEvent and leaves the time of the next run to ScheduleNext. The parsed list, the
// prepared campaigns and their built results are kept in members between runs and replaced when
// the document is read again. m_listGeneration counts those readings, so that PublishPrepared can
// tell whether its kept tree still fits. m_stickyEvents and m_admittedIds also outlive a run and
// change how a campaign is judged in the next one. Within a run ListCampaigns has to come first,
// because the later steps refer to campaigns by their index in m_preparedCampaigns.
static constexpr char16_t kOrnLogFileId[] = u"{DF243F04-27BF-479F-9EA5-C13A6D666D71}";

namespace {

// Used by ScheduleNext when no campaign named a time and the state store gives no usable interval.
constexpr std::uint32_t kDefaultIntervalMinutes = 10;
constexpr QevMessageTimes kReadyTimes{5000, 0, 5000};

} // namespace

// Failures are logged here and not passed on, so a failed event neither stops the events behind it
// nor keeps the next run from being armed.
void CQCampaignEngine::Evaluate()
{
    ORN_LOG_TRACE(m_logger);
    const OrnCode mirrored = MirrorStateValues();
    if (OrnFailed(mirrored)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{mirrored});
    }
    // With the gate off or absent, an empty list replaces what was published before. The return
    // comes before ScheduleNext, so this path arms no further run.
    if (!m_gate || !m_gate->IsOn()) {
        const CQJsonValue empty = MakeJsonArray();
        const OrnCode code = Publish(empty, 1);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        }
        return;
    }
    std::uint64_t nextChange = kCampaignNoTime;
    // If mirroring failed, no campaign is evaluated and queued events stay in the queue for a
    // later run. nextChange then still holds kCampaignNoTime, which makes ScheduleNext fall back
    // to the interval.
    if (OrnSucceeded(mirrored)) {
        // A run without a queued event still evaluates the campaigns once, with event 0.
        if (m_eventQueue.empty()) {
            const OrnCode code = EvaluateForEvent(0, nextChange);
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            }
        }
        // EvaluateForEvent resets nextChange on entry, so after several events the time of the
        // last one counts. The event is removed only after its run, which keeps the queue
        // non-empty while it is being worked on.
        while (!m_eventQueue.empty()) {
            const std::uint32_t event = m_eventQueue.front();
            const OrnCode code = EvaluateForEvent(event, nextChange);
            if (OrnFailed(code)) {
                ORN_LOG_ERROR(m_logger, OrnLogResult{code}, event);
            }
            // Events queued during the run went to the back; this loop
            // takes them as well.
            m_eventQueue.pop_front();
        }
    }
    const OrnCode code = ScheduleNext(nextChange);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
}

// Copies the name and value pairs of the state store into the campaign store in one write. A value
// that can't be read is logged and left out, while a failure to list the names or to grow the
// vector ends the method before anything is written.
OrnCode CQCampaignEngine::MirrorStateValues()
{
    if (!m_stateStore || !m_campaignStore) {
        return campaignrc::NotInitialised;
    }
    std::vector<std::u16string> names;
    OrnCode code = m_stateStore->ListValueNames(names);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    CampaignValuePairs pairs;
    for (std::u16string& name : names) {
        std::u16string value;
        code = m_stateStore->GetValue(name, value);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, name);
            continue;
        }
        ORN_LOG_TRACE(m_logger, name, value);
        ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
            pairs.emplace_back(std::move(name), std::move(value));
            return rc::Ok;
        }));
    }
    code = m_campaignStore->WriteMacoos(pairs);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}

// Gives the caller a pointer to m_campaignList, not a copy, so it holds only until the list is
// read again. On failure list and version are left as the caller set them.
OrnCode CQCampaignEngine::ListCampaigns(const CQJsonValue*& list, std::uint32_t& version)
{
    bool changed = true;
    // The source gets the text held so far to compare with. A new text arrives in m_readText, and
    // m_documentText stays as it was until the swap below.
    OrnCode code = m_jsonSource->GetJsonIfChanged(m_documentText, m_readText, changed);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    ORN_LOG_TRACE(m_logger, static_cast<std::uint64_t>(changed ? m_readText.size() : m_documentText.size()));
    // What a text gives depends on the text alone: an unchanged text gives
    // the kept list, or its refusal, without being parsed again.
    if (m_campaignListKept && !changed) {
        if (OrnFailed(m_campaignListCode)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{m_campaignListCode});
            return m_campaignListCode;
        }
        list = &m_campaignList;
        version = m_campaignVersion;
        return rc::Ok;
    }
    // Reached for a new text, and also for an unchanged one whose last reading ran out of memory.
    // In that second case m_documentText is parsed again. The flag is dropped first, so that a
    // half-done reading is not taken for a kept one.
    m_campaignListKept = false;
    if (changed) {
        m_documentText.swap(m_readText);
    }
    code = ReadCampaignList();
    // A shortage of memory says nothing about the text: the next run tries again.
    m_campaignListKept = code != rc::OutOfMemory;
    m_campaignListCode = code;
    if (OrnFailed(code)) {
        return code;
    }
    list = &m_campaignList;
    version = m_campaignVersion;
    return rc::Ok;
}

// Turns m_documentText into m_campaignList and the prepared campaigns. Both are emptied at the
// start, so a text that is refused leaves no campaigns of the text before it.
OrnCode CQCampaignEngine::ReadCampaignList()
{
    // The list of another text is of no use now.
    m_preparedCampaigns.clear();
    // The new number makes PublishPrepared rebuild its tree: the same indices may now stand for
    // other campaigns.
    ++m_listGeneration;
    m_campaignList = CQJsonValue();
    CQJsonValue document;
    OrnCode code = ParseJson(document, m_documentText);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
        return code;
    }
    // The document is only read for its campaigns: they are moved, not copied.
    CQJsonValue taken;
    std::uint32_t version = 0;
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_parser->TakeDocument(document, version, taken));
    if (version != 1) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData}, version);
        return rc::BadData;
    }
    // The list has to be in its member before PrepareCampaigns runs, since that method walks
    // m_campaignList itself.
    m_campaignList = std::move(taken);
    m_campaignVersion = version;
    return PrepareCampaigns();
}

// Parses each item once per reading of the list, so runs over an unchanged text start from the
// parsed parts. Slot n belongs to item n of the list. An item that fails to parse keeps its slot
// and its code, which EvaluateForEvent checks, and does not spoil the others.
OrnCode CQCampaignEngine::PrepareCampaigns()
{
    m_preparedCampaigns.clear();
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
        m_preparedCampaigns.resize(m_campaignList.Items().size());
        return rc::Ok;
    }));
    std::size_t index = 0;
    for (const CQJsonValue& item : m_campaignList.Items()) {
        CQPreparedCampaign& campaign = m_preparedCampaigns[index++];
        campaign.code = m_parser->ParseCampaign(item, campaign.id, campaign.target, campaign.targetName,
                                                campaign.actions, campaign.constraints, campaign.priority,
                                                campaign.targetNames);
    }
    return rc::Ok;
}

// Runs all prepared campaigns against one event: match, pick a leader per target name, decide
// among the leaders, publish. A fault in a single campaign mostly just skips it, while a failure
// in listing, deciding or publishing ends the run with its code. nextChange gathers the earliest
// time any evaluated campaign reported.
OrnCode CQCampaignEngine::EvaluateForEvent(std::uint32_t eventId, std::uint64_t& nextChange)
{
    ORN_LOG_TRACE(m_logger, eventId);
    nextChange = kCampaignNoTime;
    if (!m_parser || !m_evaluator || !m_facts || !m_stateStore) {
        return campaignrc::NotInitialised;
    }
    const CQJsonValue* campaigns = nullptr;
    std::uint32_t version = 0;
    OrnCode code = ListCampaigns(campaigns, version);
    if (OrnFailed(code)) {
        return code;
    }
    m_runOthers.clear();
    m_runLimited.clear();
    // The facts and stored values are read once for all campaigns of the run.
    struct RunScope {
        CQCampaignFactsProvider* facts;
        CQCampaignStateStore* state;
        RunScope(CQCampaignFactsProvider* f, CQCampaignStateStore* s) : facts(f), state(s)
        {
            facts->BeginRun();
            state->BeginRun();
        }
        // Ends the run in the reverse order of its start, on every return path below, so the
        // providers are never left inside a run.
        ~RunScope()
        {
            state->EndRun();
            facts->EndRun();
        }
        RunScope(const RunScope&) = delete;
        RunScope& operator=(const RunScope&) = delete;
    } scope(m_facts.get(), m_stateStore.get());
    for (std::size_t index = 0; index < m_preparedCampaigns.size(); ++index) {
        CQPreparedCampaign& campaign = m_preparedCampaigns[index];
        if (OrnFailed(campaign.code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{campaign.code});
            continue;
        }
        bool matched = false;
        std::uint8_t frequencyLimited = 0;
        code = EvaluateCampaign(campaign.id, campaign.targetName, campaign.constraints, eventId, matched, nextChange,
                                frequencyLimited, &campaign.memo);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, campaign.id);
            continue;
        }
        if (!matched) {
            // A campaign that no longer matches loses its admission. When it matches again under a
            // frequency limit, the framework is asked anew.
            if (!m_admittedIds.empty()) {
                m_admittedIds.erase(campaign.id);
            }
            continue;
        }
        // Limited and other campaigns are led separately, so one target name can send two
        // candidates to DecideWinners. If the framework refuses the limited one, the other can
        // still be published.
        auto& group = frequencyLimited != 0 ? m_runLimited : m_runOthers;
        // The first campaign of a target name wins a tie.
        const auto leader = group.find(campaign.targetName);
        // With priorities 5, 7 and 7 for one target name in list order, the second replaces the
        // first, and the third is passed over because 7 <= 7.
        if (leader != group.end() && campaign.priority <= leader->second.priority) {
            continue;
        }
        // Built before the campaign takes the lead: one whose result can't be built must not push
        // out a weaker one that can be shown.
        code = PrepareResult(campaign);
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code}, campaign.id);
            continue;
        }
        const OrnCode led = OrnCallGuarded([&]() -> OrnCode {
            group.insert_or_assign(campaign.targetName, CQRunLeader{campaign.priority, index});
            return rc::Ok;
        });
        if (OrnFailed(led)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{led}, campaign.id);
            return led;
        }
    }
    std::vector<CQWinnerCandidate> candidates;
    std::vector<std::size_t> published;
    ORN_RETURN_IF_FAILED_LOG(m_logger, OrnCallGuarded([&]() -> OrnCode {
        candidates.reserve(m_runOthers.size() + m_runLimited.size());
        for (const auto* group : {&m_runLimited, &m_runOthers}) {
            for (const auto& [name, leader] : *group) {
                const CQPreparedCampaign& campaign = m_preparedCampaigns[leader.campaign];
                // The candidate points into m_preparedCampaigns, so that vector must not be
                // resized or cleared until the winners are decided. The last field, the index of
                // the campaign, survives the sorting in DecideWinners.
                candidates.push_back({name, campaign.id, &campaign.result, &campaign.targetNames, leader.priority,
                                      group == &m_runLimited, campaign.resultUnits, leader.campaign});
            }
        }
        return rc::Ok;
    }));
    ORN_RETURN_IF_FAILED_LOG(m_logger, DecideWinners(candidates, published));
    // DecideWinners returns positions in the sorted candidates. They are turned into indices of
    // m_preparedCampaigns here, which is what PublishPrepared expects.
    for (std::size_t& position : published) {
        position = candidates[position].source;
    }
    ORN_RETURN_IF_FAILED_LOG(m_logger, PublishPrepared(published, version));
    return rc::Ok;
}

// Evaluates one campaign and keeps its sticky event up to date. A result of 0 means no match, and
// any other value means a match. nextChange is only ever lowered, and a campaign that does not
// match contributes its time too.
OrnCode CQCampaignEngine::EvaluateCampaign(std::u16string_view id, std::u16string_view targetName,
                                           const CQJsonRef& constraints, std::uint32_t eventId, bool& matched,
                                           std::uint64_t& nextChange, std::uint8_t& frequencyLimited,
                                           CQConstraintEvaluator::Memo* memo)
{
    matched = false;
    const auto sticky = m_stickyEvents.empty() ? m_stickyEvents.end() : m_stickyEvents.find(id);
    // A remembered event takes the place of the current one. If result 2 came under event 7, a
    // later run for event 0 still evaluates this campaign with 7, until a result of 0 forgets it.
    const std::uint32_t event = sticky != m_stickyEvents.end() ? sticky->second : eventId;
    ORN_LOG_VERBOSE(m_logger, id, event);
    // Tells the evaluator that the framework has already admitted this campaign and that it has
    // matched since.
    const bool exempt = !m_admittedIds.empty() && m_admittedIds.find(id) != m_admittedIds.end();
    std::uint32_t result = 0;
    std::uint64_t campaignNext = kCampaignNoTime;
    OrnCode code =
        m_evaluator->Evaluate(id, targetName, constraints, event, exempt, result, campaignNext, frequencyLimited, memo);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
        return code;
    }
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
        if (result == 0) {
            if (sticky != m_stickyEvents.end()) {
                m_stickyEvents.erase(sticky);
            }
        } else if (result == 2 && sticky == m_stickyEvents.end()) {
            m_stickyEvents.emplace(std::u16string(id), event);
        }
        return rc::Ok;
    }));
    matched = result != 0;
    ORN_LOG_VERBOSE(m_logger, id, result);
    // kCampaignNoTime marks "no time" and is tested apart from the comparison on both sides. Times
    // of 500, none and 300 in turn give 500, 500 and 300.
    if (campaignNext != kCampaignNoTime && (nextChange == kCampaignNoTime || campaignNext < nextChange)) {
        nextChange = campaignNext;
    }
    ORN_LOG_VERBOSE(m_logger, FormatTimeForLog(nextChange));
    return rc::Ok;
}

// Writes id and target, and actions only if they are an array. The first failure stops the rest,
// so after a failed code out may be partly filled and should not be used.
OrnCode CQCampaignEngine::BuildCampaignResult(std::u16string_view id, const CQJsonRef& target,
                                              const CQJsonRef& actions, CQJsonValue& out)
{
    CQJsonMember idMember(&out, u"id");
    OrnCode code = JsonSetString(idMember, id);
    if (OrnSucceeded(code)) {
        CQJsonMember targetMember(&out, u"target");
        code = JsonAssign(targetMember, target);
    }
    if (OrnSucceeded(code) && actions.Type() == kJsonArray) {
        CQJsonMember actionsMember(&out, u"actions");
        code = JsonAssign(actionsMember, actions);
    }
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code}, id);
    }
    return code;
}

// Builds the result on first need and keeps it with its code, so a campaign that leads in many
// runs is built once per reading of the list. A kept failure is returned again without another
// attempt.
OrnCode CQCampaignEngine::PrepareResult(CQPreparedCampaign& campaign)
{
    if (!campaign.resultBuilt) {
        CQJsonValue result;
        OrnCode code = BuildCampaignResult(campaign.id, campaign.target, campaign.actions, result);
        std::size_t units = CQWinnerCandidate::kUnknownUnits;
        if (OrnSucceeded(code) && OrnFailed(JsonTextUnits(result, units))) {
            units = CQWinnerCandidate::kUnknownUnits; // measured when it is weighed
        }
        if (code == rc::OutOfMemory) {
            return code; // says nothing about the campaign: the next run tries again
        }
        campaign.result.MoveFrom(result);
        campaign.resultUnits = units;
        campaign.resultCode = code;
        campaign.resultBuilt = true;
    }
    return campaign.resultCode;
}

// Makes the same decision as EvaluateForEvent for winners handed in as two maps, and copies the
// published results into one array. It can ask the framework for displays through DecideWinners.
// out is only replaced when everything succeeded.
OrnCode CQCampaignEngine::SelectWinners(CQJsonValue& out, const CQCampaignWinnerMap& others,
                                        const CQCampaignWinnerMap& frequencyLimited)
{
    std::vector<CQWinnerCandidate> candidates;
    std::vector<std::size_t> published;
    CQJsonValue array = MakeJsonArray();
    ORN_RETURN_IF_FAILED(OrnCallGuarded([&]() -> OrnCode {
        candidates.reserve(others.size() + frequencyLimited.size());
        for (const auto* group : {&frequencyLimited, &others}) {
            for (const auto& [name, winner] : *group) {
                candidates.push_back({name, winner.campaignId, &winner.result, &winner.suppressedTargets,
                                      winner.priority, group == &frequencyLimited});
            }
        }
        return rc::Ok;
    }));
    OrnCode code = DecideWinners(candidates, published);
    for (auto it = published.begin(); it != published.end() && OrnSucceeded(code); ++it) {
        // Positions refer to candidates as DecideWinners sorted them, not to the order they were
        // added in above.
        code = JsonArrayPushBackCopy(array.Items(), *candidates[*it].result);
    }
    if (OrnFailed(code)) {
        return code;
    }
    out.MoveFrom(array);
    return rc::Ok;
}

// Sorts candidates in place and fills published with positions in that sorted order, strongest
// first. A failure code means the selection must be dropped as a whole, as both callers do. Newly
// admitted campaigns are remembered in m_admittedIds, so they are not asked for again while they
// keep matching.
OrnCode CQCampaignEngine::DecideWinners(std::vector<CQWinnerCandidate>& candidates,
                                        std::vector<std::size_t>& published)
{
    published.clear();
    // Higher priority first; at one priority the frequency-limited winners,
    // then by target name: the order of the two name-ordered maps stably
    // sorted by priority, whatever order the candidates came in.
    std::sort(candidates.begin(), candidates.end(), [](const CQWinnerCandidate& a, const CQWinnerCandidate& b) {
        if (a.priority != b.priority) {
            return a.priority > b.priority;
        }
        if (a.frequencyLimited != b.frequencyLimited) {
            return a.frequencyLimited;
        }
        return docorder::CompareUtf16(a.targetName, b.targetName) < 0;
    });
    // A candidate is suppressed by the winners published before it: one of
    // its own target name, or one of a higher priority that lists its target
    // name. Both are kept by name as the walk goes, so each candidate is
    // decided by two look-ups rather than by every winner before it.
    std::unordered_set<std::u16string_view> taken;
    std::unordered_map<std::u16string_view, std::uint32_t> listedBy; // the highest priority listing the name
    std::size_t units = 0; // text units published
    return OrnCallGuarded([&]() -> OrnCode {
        taken.reserve(candidates.size());
        published.reserve(candidates.size());
        for (std::size_t position = 0; position < candidates.size(); ++position) {
            CQWinnerCandidate& candidate = candidates[position];
            const auto listing = listedBy.find(candidate.targetName);
            // The listing must be strictly higher. If a winner of priority 50 lists "y", a
            // candidate for "y" at 40 is dropped, but one at 50 is still published.
            if (taken.count(candidate.targetName) != 0 ||
                (listing != listedBy.end() && listing->second > candidate.priority)) {
                ORN_LOG_TRACE(m_logger, candidate.campaignId);
                continue;
            }
            // Measured before the framework is asked: the winner that would
            // cross the bound is not admitted a display.
            OrnCode code = rc::Ok;
            if (candidate.units == CQWinnerCandidate::kUnknownUnits) {
                candidate.units = 0;
                code = JsonTextUnits(*candidate.result, candidate.units);
            }
            // Subtracting on the right avoids an overflow in the sum, and units never exceeds the
            // bound, so the difference can't wrap. With 70 units left, a result of 70 passes and
            // one of 71 fails the whole selection.
            if (OrnSucceeded(code) && candidate.units > kMaxPublishedUnits - units) {
                ORN_LOG_ERROR(m_logger, candidate.campaignId, OrnLogResult{rc::LimitExceeded});
                code = rc::LimitExceeded;
            }
            if (OrnFailed(code)) {
                return code;
            }
            // Only a limited candidate that survived suppression and is not yet admitted reaches
            // the framework, so no display is requested for one that would not be shown.
            if (candidate.frequencyLimited && m_admittedIds.find(candidate.campaignId) == m_admittedIds.end()) {
                code = m_framework->RequestDisplay();
                if (code == rc::Ok) {
                    ORN_LOG_INFO(m_logger, candidate.campaignId);
                    m_admittedIds.emplace(candidate.campaignId);
                } else if (code == campaignrc::DisplayDeferred || code == campaignrc::DisplayRefused) {
                    ORN_LOG_TRACE(m_logger, candidate.campaignId, OrnLogResult{code});
                    // A candidate turned away here is not entered in taken or listedBy. It
                    // suppresses nobody, and a weaker candidate for the same target name may take
                    // its place.
                    continue;
                } else {
                    ORN_LOG_ERROR(m_logger, candidate.campaignId, OrnLogResult{code});
                    continue;
                }
            }
            units += candidate.units;
            published.push_back(position);
            ORN_LOG_VERBOSE(m_logger, candidate.campaignId);
            taken.insert(candidate.targetName);
            for (const std::u16string_view name : *candidate.suppressedTargets) {
                // emplace leaves an existing entry alone, so a name listed by winners of 50 and 30
                // keeps 50.
                std::uint32_t& highest = listedBy.emplace(name, 0).first->second;
                highest = std::max(highest, candidate.priority);
            }
        }
        return rc::Ok;
    });
}

// Writes the chosen campaigns, given as indices of m_preparedCampaigns, and announces them. The
// order of the indices is the order in the tree and counts as part of what was published.
OrnCode CQCampaignEngine::PublishPrepared(const std::vector<std::size_t>& campaigns, std::uint32_t version)
{
    if (!m_campaignStore) {
        return campaignrc::NotInitialised;
    }
    // The tree depends on the list, the version and the campaigns alone.
    const bool kept = m_publishedKept && m_publishedGeneration == m_listGeneration &&
                      m_publishedVersion == version && m_publishedCampaigns == campaigns;
    OrnCode code = rc::Ok;
    if (!kept) {
        // Cleared before the old tree is dropped, so a build that fails midway is not reused by
        // the next run.
        m_publishedKept = false;
        m_publishedTree = CQDataNode();
        CQJsonValue array = MakeJsonArray();
        std::u16string versionText;
        code = OrnCallGuarded([&]() -> OrnCode {
            array.Items().reserve(campaigns.size());
            code = CampaignFormatUnsigned(version, 4, versionText);
            for (auto it = campaigns.begin(); it != campaigns.end() && OrnSucceeded(code); ++it) {
                code = JsonArrayPushBackCopy(array.Items(), m_preparedCampaigns[*it].result);
            }
            if (OrnSucceeded(code)) {
                code = m_campaignStore->BuildCampaignsTree(versionText, CQJsonRef(&array), m_publishedTree);
            }
            if (OrnSucceeded(code)) {
                m_publishedCampaigns = campaigns;
            }
            return code;
        });
        if (OrnFailed(code)) {
            ORN_LOG_ERROR(m_logger, OrnLogResult{code});
            return code;
        }
        m_publishedKept = true;
        m_publishedGeneration = m_listGeneration;
        m_publishedVersion = version;
    }
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_campaignStore->WriteCampaignsTree(m_publishedTree));
    // An empty selection is written, which clears the earlier campaigns, but sends no ready
    // message.
    if (!campaigns.empty()) {
        CQHostNotification message(QevMsgCampaignsReady, kQevPeer100, kReadyTimes);
        ORN_RETURN_IF_FAILED_LOG(m_logger, SendNotification(message));
    }
    return rc::Ok;
}

// Writes a ready-made list directly, without the kept tree. Evaluate uses it with an empty array
// when the gate is off, and in that case no ready message is sent.
OrnCode CQCampaignEngine::Publish(const CQJsonValue& campaigns, std::uint32_t version)
{
    if (!m_campaignStore) {
        return campaignrc::NotInitialised; // a notice that came in during Init
    }
    std::u16string versionText;
    OrnCode code = CampaignFormatUnsigned(version, 4, versionText);
    if (OrnFailed(code)) {
        return code;
    }
    ORN_RETURN_IF_FAILED_LOG(m_logger, m_campaignStore->WriteCampaigns(versionText, CQJsonRef(&campaigns)));
    if (campaigns.Type() == kJsonArray && !campaigns.Items().empty()) {
        CQHostNotification message(QevMsgCampaignsReady, kQevPeer100, kReadyTimes);
        ORN_RETURN_IF_FAILED_LOG(m_logger, SendNotification(message));
    }
    return rc::Ok;
}

// Arms the timer for nextChange, or for a fixed interval from now if no campaign gave a time.
OrnCode CQCampaignEngine::ScheduleNext(std::uint64_t nextChange)
{
    ORN_LOG_TRACE(m_logger, FormatTimeForLog(nextChange));
    if (!m_timer) {
        return campaignrc::NotInitialised;
    }
    if (nextChange == kCampaignNoTime) {
        std::uint64_t now = 0;
        OrnCode code = Now(now);
        if (OrnFailed(code)) {
            return code;
        }
        std::uint64_t minutes = kDefaultIntervalMinutes;
        std::u16string text;
        // A stored interval counts only if it parses and is not zero, as zero would make the next
        // run due at once. A stored 30 gives now plus 30 minutes, while a missing, unreadable or
        // zero value leaves the default of 10.
        if (m_stateStore && OrnSucceeded(m_stateStore->GetValue(u"interval", text))) {
            std::uint64_t parsed = 0;
            if (OrnSucceeded(CampaignParseUnsigned(text, 4, 0, parsed)) && parsed != 0) {
                minutes = parsed;
            }
        }
        // The interval is in minutes, so it is scaled to the unit that Now and ScheduleAt work in.
        nextChange = now + minutes * kCampaignUnitsPerMinute;
    }
    const OrnCode code = m_timer->ScheduleAt(nextChange);
    if (OrnFailed(code)) {
        ORN_LOG_ERROR(m_logger, OrnLogResult{code});
    }
    return code;
}
