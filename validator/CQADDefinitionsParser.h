// The definition formats of "add.zip" read from their parsed forms into the
// records of the definitions store: the application file's element tree
// into rules, "struct.xml"'s into the structure info, a var-type file's
// types into a group. No archive and no store here, so the definitions
// reader and the fuzz target share them. Refusals answer 0xE0010045 and
// print the format's messages with ADDebugPrint (and an error record with
// no text when a logger is given); 0xE0010001 when memory runs out. The
// output may hold a partial result after a failure: callers drop it.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/framework/log/OrnLogger.h"
#include "validator/CQADDefinitions.h"
#include "validator/CQADDefinitionsStore.h"
#include "validator/CQADStructureEntry.h"
#include "validator/CQADXmlElement.h"

#include <vector>

// Removes every element named "desc", with its content, at every depth.
void RemoveDescriptionElements(CQADXmlElement& element);
// Reads the root element "add" of an application file.
[[nodiscard]] OrnCode ReadAppDefinition(const CQADXmlElement& add, CQADAppDefinition& definition,
                                        OrnLogger* logger);
// Reads the root element "object" of "struct.xml".
[[nodiscard]] OrnCode ReadStructure(const CQADXmlElement& root, CQADStructureMap& structure);
// Stores parsed var types in document order (a later name replaces an
// earlier one); a type without values or patterns, or with both, refuses
// the whole group (no message here).
[[nodiscard]] OrnCode StoreVarTypes(const std::vector<CQADVarType>& types, CQADVarTypeGroup& group);
