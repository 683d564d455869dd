/*
 * Declares the binding tree of a var-type document afresh on each call and runs one parse through
 * it into the caller's vector. The tree is built from the innermost element outwards, because
 * AddCollection takes the item binding over and leaves the caller's pointer null.
 */
#include "validator/ParseVarTypes.h"

#include "validator/XmlBinding.h"

#include <memory>
#include <new>
#include <utility>

namespace {

// Gives the root element a record with a member that the "type" collection can fill; a bare vector
// has no member to bind.
struct AdtRecord {
    std::vector<CQADVarType> types;
};

std::unique_ptr<CQXmlElementBinding> NewElement(const char16_t* name)
{
    return std::unique_ptr<CQXmlElementBinding>(new (std::nothrow) CQXmlElementBinding(name));
}

OrnCode DeclareAdt(std::unique_ptr<CQXmlElementBinding>& adt)
{
    auto typeValue = NewElement(u"type-value");
    auto type = NewElement(u"type");
    adt = NewElement(u"adt");
    if (!typeValue || !type || !adt) {
        return rc::OutOfMemory;
    }
    OrnCode result = typeValue->AddTextElement(u"value", &CQADTypeValue::value);
    if (OrnSucceeded(result)) {
        result = typeValue->AddTextElement(u"regexp", &CQADTypeValue::regexp);
    }
    if (OrnSucceeded(result)) {
        result = typeValue->AddTextElement(u"desc", &CQADTypeValue::desc);
    }
    if (OrnSucceeded(result)) {
        result = type->AddAttribute(u"name", &CQADVarType::name);
    }
    if (OrnSucceeded(result)) {
        result = type->AddCollection(u"type-value", &CQADVarType::values, std::move(typeValue));
    }
    if (OrnSucceeded(result)) {
        // The repeated elements stand directly inside "type". LastChild() is the collection only
        // until the next Add call.
        type->LastChild().spec.unwrapped = true;
        result = type->AddTextElement(u"desc", &CQADVarType::desc);
    }
    if (OrnSucceeded(result)) {
        result = adt->AddCollection(u"type", &AdtRecord::types, std::move(type));
    }
    if (OrnSucceeded(result)) {
        adt->LastChild().spec.unwrapped = true;
    }
    return result;
}

} // namespace

OrnCode ParseVarTypes(IOrnStream* stream, std::vector<CQADVarType>& result, const XmlElementSpec& spec)
{
    std::unique_ptr<CQXmlElementBinding> adt;
    OrnCode code = DeclareAdt(adt);
    if (OrnFailed(code)) {
        return code;
    }
    AdtRecord record;
    // Swapping back on failure too keeps partial results; earlier entries stay in front of new
    // ones.
    record.types.swap(result);
    code = ParseXmlWithBinding(*adt, stream, &record, spec);
    record.types.swap(result);
    return code;
}
