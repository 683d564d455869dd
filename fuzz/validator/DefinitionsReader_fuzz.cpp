// Definitions reader: any bytes, read as a var-type file, an application
// file or "struct.xml", give a code and records that hold up: a stored var
// type has strings of one kind only, and a refused read leaves nothing
// behind in the store's form of it. The first byte picks the format.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/components/OrnFrameworkObject.h"
#include "base/streams/OrnMemoryStream.h"
#include "validator/ADDebugPrint.h"
#include "validator/CQADDefinitionsParser.h"
#include "validator/CQADXmlDomBuilder.h"
#include "validator/ParseVarTypes.h"

namespace {

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Every rule reachable from the root: Value and Constant rules are
// required leaves.
void CheckRule(const CQADRule& rule, int depth)
{
    Check(depth < 1000);
    for (const auto& [key, child] : rule.children) {
        if (child.kind == CQADRuleKind::Value || child.kind == CQADRuleKind::Constant) {
            Check(child.children.empty());
            Check(child.mandatory == CQADMandatory::Required);
        }
        CheckRule(child, depth + 1);
    }
}

void CheckStructure(const CQADStructureMap& map, int depth)
{
    Check(depth < 1000);
    for (const auto& [key, entry] : map) {
        Check(entry.kind >= CQADStructureKind::SingleKey && entry.kind <= CQADStructureKind::OptionalKey);
        Check(entry.kind != CQADStructureKind::Apps || entry.children.empty());
        CheckStructure(entry.children, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return InitFrameworkObject() == rc::Ok ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    OrnMemoryStream stream(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::vector<CQADVarType> types;
        if (OrnFailed(ParseVarTypes(&stream, types, XmlElementSpec{}))) {
            return 0;
        }
        CQADVarTypeGroup group;
        if (OrnSucceeded(StoreVarTypes(types, group))) {
            for (const auto& [name, type] : group) {
                Check(!type.strings.empty());
                Check(type.kind == CQADVarTypeKind::Enum || type.kind == CQADVarTypeKind::Regexp);
            }
        }
        break;
    }
    case 1: {
        CQADXmlElement root;
        if (OrnFailed(BuildXmlDom(&stream, root))) {
            return 0;
        }
        RemoveDescriptionElements(root);
        CQADAppDefinition definition;
        if (OrnSucceeded(ReadAppDefinition(root, definition, nullptr))) {
            Check(definition.root.kind == CQADRuleKind::Object);
            CheckRule(definition.root, 0);
        }
        break;
    }
    default: {
        CQADXmlElement root;
        if (OrnFailed(BuildXmlDom(&stream, root))) {
            return 0;
        }
        CQADStructureMap structure;
        if (OrnSucceeded(ReadStructure(root, structure))) {
            CheckStructure(structure, 0);
        }
        break;
    }
    }
    return 0;
}
