/*
 * Two overloads turn a parsed tree, ours or RapidJSON's, into an nlohmann-json value by recursion,
 * one call per node. Scalars convert directly, while arrays and objects start empty and take their
 * converted children. Our UTF-16 texts pass through the codec; RapidJSON's bytes are copied as
 * they are.
 */
#include "CommonTree.h"

#include "platform/sys/OrnUtfCodec.h"

#include <string>

namespace jsonbench {

nlohmann::json CommonTree(const CQJsonValue& value)
{
    switch (value.Type()) {
    case kJsonBool:
        return value.BoolFlag();
    case kJsonNumber:
        // Our tree keeps the number's text; nlohmann-json reads it as it
        // would have read it in the document.
        return nlohmann::json::parse(orn::utf::Utf16ToUtf8(value.Text()));
    case kJsonString:
        return orn::utf::Utf16ToUtf8(value.Text());
    case kJsonArray: {
        // Made as an array up front, so that an empty one stays [] and not null.
        nlohmann::json array = nlohmann::json::array();
        for (const CQJsonValue& item : value.Items()) {
            array.push_back(CommonTree(item));
        }
        return array;
    }
    case kJsonObject: {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [name, item] : value.Members()) {
            // A repeated name overwrites the earlier member, so the last one counts.
            object[orn::utf::Utf16ToUtf8(name)] = CommonTree(item);
        }
        return object;
    }
    default:
        return nullptr;
    }
}

nlohmann::json CommonTree(const rapidjson::Value& value)
{
    if (value.IsBool()) {
        return value.GetBool();
    }
    // Asked before IsInt64, which also holds for small positive numbers: 5 becomes unsigned here,
    // as nlohmann-json's parser stores it, and -5 falls through to the signed case.
    if (value.IsUint64()) {
        return value.GetUint64();
    }
    if (value.IsInt64()) {
        return value.GetInt64();
    }
    if (value.IsDouble()) {
        return value.GetDouble();
    }
    if (value.IsString()) {
        // The explicit length keeps text after an embedded U+0000.
        return std::string(value.GetString(), value.GetStringLength());
    }
    if (value.IsArray()) {
        nlohmann::json array = nlohmann::json::array();
        for (const rapidjson::Value& item : value.GetArray()) {
            array.push_back(CommonTree(item));
        }
        return array;
    }
    if (value.IsObject()) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& member : value.GetObject()) {
            object[std::string(member.name.GetString(), member.name.GetStringLength())] = CommonTree(member.value);
        }
        return object;
    }
    return nullptr;
}

} // namespace jsonbench
