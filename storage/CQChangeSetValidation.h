// The validator's walk over a change set's application data, led by the
// validator's entry structure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/core/ResultCodes.h"
#include "document/CQDataNode.h"
#include "document/CQDocNode.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/IQEntryValidator.h"

namespace storageops {

struct ValidationContext {
    IQEntryValidator* validator;
    std::uint64_t importMode;
    OrnLogger* logger;
    // Set when the validator refuses the change as a whole (its budget for
    // the change is spent): the walk stops and nothing is applied.
    OrnCode refusal = rc::Ok;
};

[[nodiscard]] OrnCode ValidateByStructure(CQDocNode* doc, const CQEntryStructureMap& structure, CQDataNode& change,
                            bool local, ValidationContext& context, std::size_t depth);

} // namespace storageops
