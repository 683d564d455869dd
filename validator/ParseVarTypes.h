// Reads a var-type file (root "adt") into its parsed form, through the XML
// binding framework with the schema declared in fixed code. Every level is
// lenient: unknown elements are skipped with their content, unknown
// attributes ignored. A second "desc" in a "type", or a second "value",
// "regexp" or "desc" in a "type-value", stops the parse with 0xE001004F; a
// root other than "adt" gives 0xE0010045. Texts are kept as delivered.
// One parse on the caller's thread; the records filled before a failure
// stay in `result`.
#pragma once

#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "validator/CQADDefinitions.h"
#include "validator/XmlElementSpec.h"

#include <vector>

[[nodiscard]] OrnCode ParseVarTypes(IOrnStream* stream, std::vector<CQADVarType>& result,
                                    const XmlElementSpec& spec);
