// The records into which the definitions archive is read: the rules of one
// application's data, a stored var type, and the parsed form of a var-type
// file. Plain data kept in the definitions store (CQADDefinitionsStore);
// read and written only under that store's critical section.
#pragma once

#include "document/Utf16Order.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// How a rule's member must be present.
enum class CQADMandatory : std::uint32_t {
    Optional = 0,
    Required = 1,      // "true"
    LocalRequired = 2, // "local": required only in the local device's data
    AlwaysValid = 3,   // "alwaysValid": never checked
};

enum class CQADRuleKind : std::uint32_t {
    Object = 0,   // a member object checked against the child rule
    Value = 1,    // one value of the var type named by the key
    Constant = 2, // one value equal to the key
    Indexed = 3,  // array elements whose member indexName holds the key
};

struct CQADRule;
using CQADRuleMap = std::map<std::u16string, CQADRule, docorder::Utf16Less>;

struct CQADRule {
    CQADRuleMap children;
    CQADMandatory mandatory = CQADMandatory::Optional;
    CQADRuleKind kind = CQADRuleKind::Object;
    std::u16string indexName;
};

// One application in one version: its top object and the var-type groups it
// uses as (group id, version) pairs in document order.
struct CQADAppDefinition {
    CQADRule root;
    std::vector<std::pair<std::u16string, std::u16string>> usingTypes;
};

enum class CQADVarTypeKind : std::uint32_t {
    Enum = 0,
    Regexp = 1,
};

using CQADStringSet = std::set<std::u16string, docorder::Utf16Less>;

// A var type as stored: the enumeration's values or the patterns.
struct CQADStoredVarType {
    CQADStringSet strings;
    CQADVarTypeKind kind = CQADVarTypeKind::Enum;
};

// Parsed form of a "type-value" element of a var-type file.
struct CQADTypeValue {
    std::u16string value;
    std::u16string regexp;
    std::u16string desc;
};

// Parsed form of a "type" element of a var-type file.
struct CQADVarType {
    std::u16string name;
    std::vector<CQADTypeValue> values;
    std::u16string desc;
};
