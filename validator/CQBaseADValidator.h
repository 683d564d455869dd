// Checks one application's data, as it will look after a change, against
// that application's definition from "add.zip", and marks what does not fit
// inside the change so that applying it leaves that data out. Also answers
// the structure info that tells data storage where application nodes sit.
//
// Owned by the storage operations object that made it (deleted by it). It
// is called with the document store's lock held; one validation also holds
// its definitions store's lock. Definitions are read on first use and kept
// for the validator's life.
//
// Outcomes: 0 valid; 0xE001F630 invalid data (marked; the rest of the change
// stands); other failures (archive, definitions, locks, the matching budget)
// drop the whole application's change. The applications of one change share
// one matching budget (BeginChange to BeginChange); once it is spent,
// ChangeStatus answers 0xE0010073 and the caller refuses the whole change.
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "platform/framework/log/OrnLogger.h"
#include "validator/CQADDefinitionsStore.h"
#include "validator/CQADStructureEntry.h"
#include "validator/CQADVXmlReader.h"

#include <string>

// The change kind that only walks down: a change node marked with it and
// emptied changes nothing.
constexpr std::uint32_t kCQADChangeKindDescend = 5;

// The option word that value patterns are compiled with (the framework's
// case-insensitive matching); every pattern must also match a whole value.
constexpr std::uint32_t kCQADRegexOptions = 1;

// Matching work (the regular-expression engine's backtracking steps) that
// the validation of one change may spend on all of its values together, in
// all of its applications. Each value also keeps the engine's own limit, but
// a change of many values would otherwise hold the document's lock for one
// such limit per value. Past the budget the change is refused with
// 0xE0010073.
constexpr std::uint64_t kCQADMatchBudget = 10000000;

class IQADValidator {
public:
    virtual ~IQADValidator() = default;
};

class CQBaseADValidator : public IQADValidator {
public:
    // Takes store, logger and reader from the validator factory's singleton;
    // the first failure is ConstructionStatus() (0xE0010002 without the
    // factory).
    CQBaseADValidator();
    ~CQBaseADValidator() override;
    CQBaseADValidator(const CQBaseADValidator&) = delete;
    CQBaseADValidator& operator=(const CQBaseADValidator&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Validates the application node *appNode (data of the local device when
    // `local`). An invalid application as a whole empties appChange and
    // makes it Descend and the failure is returned; invalid optional parts
    // are marked the same way inside appChange and 0xE001F630 is returned.
    [[nodiscard]] virtual OrnCode ValidateEntry(CQDocNode** appNode, bool local, CQDataNode& appChange);
    // The structure info, read from "struct.xml" when it is empty; a failed
    // read leaves it empty (tried again next time).
    virtual const CQADStructureMap& GetStructureInfo();
    // Starts the validation of one change: the ValidateEntry calls up to the
    // next BeginChange share one full kCQADMatchBudget. A new validator starts
    // with a full budget too. 0, or the failure to take the store's lock.
    [[nodiscard]] virtual OrnCode BeginChange();
    // 0 while the change's budget lasts; 0xE0010073 once a search found it
    // spent (the ValidateEntry that found it answered 0xE0010073 as well).
    // A single value past the engine's own limit answers 0xE0010073 from
    // ValidateEntry too, but leaves this 0: that drops its application only.
    [[nodiscard]] virtual OrnCode ChangeStatus();

private:
    [[nodiscard]] OrnCode Validate(CQDocNode* appNode, CQDataNode& appChange);
    [[nodiscard]] OrnCode LoadAppDefinition(const std::u16string& version, const std::u16string& id);
    [[nodiscard]] OrnCode ValidateByRule(const CQADRule& rule, const CQDocNode& node, CQDataNode* change);
    [[nodiscard]] OrnCode ValidateValueByType(const std::u16string& typeName, const std::u16string& value);
    [[nodiscard]] OrnCode MatchWholeValue(const std::u16string& pattern, const std::u16string& value,
                                          bool* matched);

    OrnCode m_status = rc::Ok;
    const CQADAppDefinition* m_current = nullptr; // lives in the store
    CQADDefinitionsStore* m_store = nullptr;
    OrnLogger* m_logger = nullptr;
    CQADVXmlReader* m_reader = nullptr;
    bool m_local = false;
    bool m_valid = true;
    // What is left of kCQADMatchBudget in this change, and whether it ran
    // out (which fails every member, optional ones too).
    std::uint64_t m_matchBudget = kCQADMatchBudget;
    bool m_budgetSpent = false;
};
